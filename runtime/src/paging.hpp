#pragma once
// A page of a list: at most limit items, "has_more", and an opaque cursor to the next.

#include <cstdint>
#include <string>
#include <vector>

#include "context.hpp"
#include "cursor.hpp"
#include "orvak/json.hpp"

namespace orvak::runtime {

struct PageRequest {
  std::int64_t after = 0;  // row id after which the page starts
  std::int64_t limit = 50;
};

// Reads "limit" (1 to max, default 50) and "cursor" of the list's own kind.
PageRequest page_request(const Context& ctx, const std::string& list, std::int64_t max = 100);

// rows holds up to limit + 1 entries, in order; their row ids come from rid().
template <class Row, class Rid, class ToJson>
Json make_page(const std::vector<Row>& rows, const PageRequest& request, const std::string& list,
               Rid rid, ToJson to_json) {
  Json items = Json::array();
  bool more = static_cast<std::int64_t>(rows.size()) > request.limit;
  std::size_t count = more ? static_cast<std::size_t>(request.limit) : rows.size();
  for (std::size_t i = 0; i < count; ++i) items.push_back(to_json(rows[i]));
  Json next = nullptr;
  if (more && count > 0) next = encode_cursor(list, rid(rows[count - 1]));
  return Json{{"items", std::move(items)}, {"has_more", more}, {"next_cursor", next}};
}

}  // namespace orvak::runtime
