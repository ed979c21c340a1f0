#include "bridge/catalog.hpp"

#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "orvak/encoding.hpp"

namespace tolvi::bridge {

namespace {

struct Page {
  orvak::Json items;  // an array
  bool has_more = false;
  std::optional<std::string> next_cursor;
};

bool read_cursor(const orvak::Json& value, std::optional<std::string>& cursor) {
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  cursor = value.get<std::string>();
  return true;
}

// A page as an object (other members ignored) or as the array [items, has_more,
// next_cursor].
std::optional<Page> read_page(orvak::Json answer) {
  Page page;
  if (answer.is_object()) {
    auto items = answer.find("items");
    auto has_more = answer.find("has_more");
    if (items == answer.end() || !items->is_array()) return std::nullopt;
    if (has_more == answer.end() || !has_more->is_boolean()) return std::nullopt;
    auto cursor = answer.find("next_cursor");
    if (cursor != answer.end() && !read_cursor(*cursor, page.next_cursor)) return std::nullopt;
    page.items = std::move(*items);
    page.has_more = has_more->get<bool>();
    return page;
  }
  if (answer.is_array()) {
    if (answer.size() != 3 || !answer[0].is_array() || !answer[1].is_boolean()) return std::nullopt;
    if (!read_cursor(answer[2], page.next_cursor)) return std::nullopt;
    page.items = std::move(answer[0]);
    page.has_more = answer[1].get<bool>();
    return page;
  }
  return std::nullopt;
}

}  // namespace

boost::asio::awaitable<ClientResult<orvak::Json>> catalog(PageRequest request_page,
                                                          std::string first_path, bool snapshot,
                                                          bool strip_subscription) {
  orvak::Json collected = orvak::Json::array();
  auto& items = collected.get_ref<orvak::Json::array_t&>();
  // Views into the collected items' own strings, which stay in place when an item moves.
  std::unordered_set<std::string_view> ids;
  std::unordered_set<std::string> cursors;
  std::string path = first_path;

  for (std::size_t pages = 0;; ++pages) {
    if (pages == kCatalogMaxPages) co_return orvak::err(client::invalid_response());

    auto answer = co_await request_page(path, snapshot);
    if (!answer) co_return orvak::err(std::move(answer).error());

    auto page = read_page(std::move(answer).value());
    if (!page || page->items.size() > kCatalogPageSize) {
      co_return orvak::err(client::invalid_response());
    }

    for (auto& item : page->items) {
      if (!item.is_object()) co_return orvak::err(client::invalid_response());
      auto id = item.find("id");
      if (id == item.end() || !id->is_string()) co_return orvak::err(client::invalid_response());
      if (!ids.insert(id->get_ref<const std::string&>()).second) {
        co_return orvak::err(client::invalid_response());
      }
      if (strip_subscription) item.erase("subscription");
      items.push_back(std::move(item));
    }

    if (!page->has_more) {
      orvak::Json whole = orvak::Json::object();
      whole["has_more"] = false;
      whole["items"] = std::move(collected);
      co_return whole;
    }

    const auto& cursor = page->next_cursor;
    if (!cursor || cursor->empty() || cursor->size() > kCatalogMaxCursor) {
      co_return orvak::err(client::invalid_response());
    }
    if (!cursors.insert(*cursor).second) co_return orvak::err(client::invalid_response());

    // Always from the first path: the runtime's cursor replaces the previous one.
    path = first_path + "&cursor=" + orvak::form_urlencode(*cursor);
  }
}

}  // namespace tolvi::bridge
