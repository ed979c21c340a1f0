#include "bridge/catalog.hpp"

#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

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

// The pages of one listing taken one after another: every item checked and collected,
// and the path of the next page.
class Listing {
 public:
  Listing(std::string first_path, bool strip_subscription)
      : first_path_(std::move(first_path)), path_(first_path_), strip_(strip_subscription) {}

  const std::string& path() const { return path_; }

  // Takes the answer to the request at path(): none when more pages follow (path() is
  // then the next one), the whole reply after the last page, or the fault.
  ClientResult<std::optional<orvak::Json>> take(orvak::Json answer) {
    auto page = read_page(std::move(answer));
    if (!page || page->items.size() > kCatalogPageSize)
      return orvak::err(client::invalid_response());

    for (auto& item : page->items) {
      if (!item.is_object()) return orvak::err(client::invalid_response());
      auto id = item.find("id");
      if (id == item.end() || !id->is_string()) return orvak::err(client::invalid_response());
      if (!ids_.insert(id->get_ref<const std::string&>()).second) {
        return orvak::err(client::invalid_response());
      }
      if (strip_) item.erase("subscription");
      items_.push_back(std::move(item));
    }

    if (!page->has_more) {
      orvak::Json whole = orvak::Json::object();
      whole["has_more"] = false;
      whole["items"] = std::move(collected_);
      return std::optional<orvak::Json>(std::move(whole));
    }

    const auto& cursor = page->next_cursor;
    if (!cursor || cursor->empty() || cursor->size() > kCatalogMaxCursor) {
      return orvak::err(client::invalid_response());
    }
    if (!cursors_.insert(*cursor).second) return orvak::err(client::invalid_response());

    // Always from the first path: the runtime's cursor replaces the previous one.
    path_ = first_path_ + "&cursor=" + orvak::form_urlencode(*cursor);
    return std::optional<orvak::Json>();
  }

  // The items taken so far as a list that the runtime holds more of: what a listing that
  // reaches its page cap gives, so the page can show that part and say it is a part.
  orvak::Json cut() {
    orvak::Json part = orvak::Json::object();
    part["has_more"] = true;
    part["items"] = std::move(collected_);
    return part;
  }

 private:
  std::string first_path_;
  std::string path_;
  bool strip_;
  orvak::Json collected_ = orvak::Json::array();
  orvak::Json::array_t& items_ = collected_.get_ref<orvak::Json::array_t&>();
  // Views into the collected items' own strings, which stay in place when an item moves.
  std::unordered_set<std::string_view> ids_;
  std::unordered_set<std::string> cursors_;
};

}  // namespace

boost::asio::awaitable<ClientResult<orvak::Json>> catalog(PageRequest request_page,
                                                          std::string first_path, bool snapshot,
                                                          bool strip_subscription) {
  Listing listing(std::move(first_path), strip_subscription);
  for (std::size_t pages = 0;; ++pages) {
    if (pages == kCatalogMaxPages) co_return listing.cut();
    auto answer = co_await request_page(listing.path(), snapshot);
    if (!answer) co_return orvak::err(std::move(answer).error());
    auto taken = listing.take(std::move(answer).value());
    if (!taken) co_return orvak::err(std::move(taken).error());
    if (*taken) co_return std::move(**taken);
  }
}

boost::asio::awaitable<ClientResult<std::shared_ptr<const orvak::Json>>> catalog(
    TextPageRequest request_page, CatalogMemo& memo, ListKey key) {
  const std::shared_ptr<const KeptList> last = memo.find(key);
  KeptList next{.key = key, .pages = {}, .reply = nullptr, .bytes = 0};
  Listing listing(key.first_path, key.strip_subscription);
  // While every page so far is the same as last time, nothing is parsed: the next path is
  // the one asked for last time after these very bytes.
  bool same = last != nullptr;
  std::string path = key.first_path;

  for (std::size_t pages = 0;; ++pages) {
    if (pages == kCatalogMaxPages) {
      auto reply = std::make_shared<const orvak::Json>(listing.cut());
      next.reply = reply;
      memo.keep(std::move(next));
      co_return reply;
    }
    auto answer = co_await request_page(path, key.local_read);
    if (!answer) co_return orvak::err(std::move(answer).error());
    BodyText text = std::move(answer).value();

    if (same) {
      const KeptPage& kept = last->pages[pages];
      if (kept.path == path && text && *text == kept.body) {
        if (pages + 1 == last->pages.size()) co_return last->reply;
        path = last->pages[pages + 1].path;
        continue;
      }
      // Changed: the pages before this one are taken as the full listing would have.
      same = false;
      for (std::size_t i = 0; i < pages; ++i) {
        const KeptPage& earlier = last->pages[i];
        auto read = client::decode_text(earlier.body);
        if (!read) co_return orvak::err(std::move(read).error());
        auto taken = listing.take(std::move(read).value());
        if (!taken) co_return orvak::err(std::move(taken).error());
        if (*taken) co_return orvak::err(client::invalid_response());
        next.pages.push_back(earlier);
      }
    }

    auto read = client::decode_text(text);
    if (!read) co_return orvak::err(std::move(read).error());
    auto taken = listing.take(std::move(read).value());
    if (!taken) co_return orvak::err(std::move(taken).error());
    next.pages.push_back({std::move(path), std::move(*text)});
    if (*taken) {
      auto reply = std::make_shared<const orvak::Json>(std::move(**taken));
      next.reply = reply;
      memo.keep(std::move(next));
      co_return reply;
    }
    path = listing.path();
  }
}

}  // namespace tolvi::bridge
