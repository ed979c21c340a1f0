/*
 * Collects the values of a repeated header, and builds an error response whose body and error_code
 * carry the same code, copied before it is moved.
 */
#include "api_types.hpp"

namespace orvak::runtime {

std::vector<std::string> ApiRequest::header_values(const std::string& name) const {
  std::vector<std::string> out;
  auto [first, last] = headers.equal_range(name);
  for (auto it = first; it != last; ++it) out.push_back(it->second);
  return out;
}

ApiResponse ApiResponse::error(unsigned status, std::string code) {
  ApiResponse r;
  r.status = status;
  r.body = Json{{"error", code}};
  r.error_code = std::move(code);
  return r;
}

}  // namespace orvak::runtime
