/*
 * Turns a request's limit and cursor into a PageRequest; the default limit is 50, or max where
 * that is smaller.
 */
#include "paging.hpp"

namespace orvak::runtime {

PageRequest page_request(const Context& ctx, const std::string& list, std::int64_t max) {
  PageRequest request;
  request.limit = ctx.query_int("limit", 50 < max ? 50 : max, 1, max);
  if (auto cursor = ctx.query("cursor")) {
    auto position = decode_cursor(list, *cursor);
    if (!position) throw bad_request("invalid_cursor");
    request.after = *position;
  }
  return request;
}

}  // namespace orvak::runtime
