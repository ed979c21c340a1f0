#pragma once
// A whole runtime list, read page by page: the page never sees a cursor, a list reaches
// it complete, or cut at the page cap and marked so, or not at all.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "bridge/catalog_memo.hpp"
#include "client/client.hpp"
#include "client/error.hpp"
#include "orvak/json.hpp"

namespace tolvi::bridge {

inline constexpr std::size_t kCatalogPageSize = 100;
inline constexpr std::size_t kCatalogMaxPages = 20;
inline constexpr std::size_t kCatalogMaxCursor = 1024;

// GET one page: the path with its query, and whether to read from the runtime's cache.
using PageRequest = std::function<boost::asio::awaitable<ClientResult<orvak::Json>>(
    std::string path, bool local_read)>;

// Reads every page of the list at `first_path` (which already carries "limit=100") and
// answers {"has_more": false, "items": [...]}; a list that still has more after
// kCatalogMaxPages pages is answered with the items read so far and "has_more" true. A
// failed page request is the result unchanged; every other fault of the listing is 502
// "invalid_response". With `strip_subscription` each item loses its member "subscription".
boost::asio::awaitable<ClientResult<orvak::Json>> catalog(PageRequest request_page,
                                                          std::string first_path, bool snapshot,
                                                          bool strip_subscription);

// GET one page as its unparsed body.
using TextPageRequest = std::function<boost::asio::awaitable<ClientResult<BodyText>>(
    std::string path, bool local_read)>;

// The same listing for `key`, through the memo: every page is still asked for, but when
// each comes back byte for byte as last time, the reply is the one kept, not made again.
// Anything else is read as above, and a whole list kept for the next time.
boost::asio::awaitable<ClientResult<std::shared_ptr<const orvak::Json>>> catalog(
    TextPageRequest request_page, CatalogMemo& memo, ListKey key);

// The same through the request's client, which must outlive the listing.
inline boost::asio::awaitable<ClientResult<orvak::Json>> catalog(const ScopedClient& client,
                                                                 std::string_view first_path,
                                                                 bool snapshot,
                                                                 bool strip_subscription) {
  return catalog(
      [&client](std::string path, bool local_read) {
        return client.request("GET", std::move(path), std::nullopt, local_read);
      },
      std::string(first_path), snapshot, strip_subscription);
}

inline boost::asio::awaitable<ClientResult<std::shared_ptr<const orvak::Json>>> catalog(
    const ScopedClient& client, CatalogMemo& memo, std::string_view first_path, bool snapshot,
    bool strip_subscription) {
  return catalog(
      [&client](std::string path, bool local_read) {
        return client.get_text(std::move(path), local_read);
      },
      memo, ListKey{client.revision(), std::string(first_path), snapshot, strip_subscription});
}

}  // namespace tolvi::bridge
