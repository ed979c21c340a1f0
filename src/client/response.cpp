// Reading the runtime's answer: headers compared byte for byte, the error code
// taken only when it is one plain snake_case word, the body as one JSON document.

#include "client/protocol.hpp"

namespace tolvi {

namespace client {

bool is_header(const boost::beast::http::fields& headers, std::string_view name,
               std::string_view value) {
  auto [first, last] = headers.equal_range(name);
  if (first == last || std::next(first) != last) return false;
  return first->value() == value;
}

ClientResult<orvak::Json> decode(std::string_view body) {
  auto parsed = orvak::read_json(body);
  if (!parsed) return orvak::err(invalid_response());
  return std::move(parsed).value();
}

std::string sanitize_error_code(const std::vector<std::string>& values) {
  constexpr std::string_view kFallback = "request_failed";
  if (values.size() != 1) return std::string(kFallback);
  const std::string& code = values.front();
  if (code.size() > kLongestErrorCode) return std::string(kFallback);
  for (unsigned char c : code) {
    bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_';
    if (!allowed) return std::string(kFallback);
  }
  return code;
}

}  // namespace client
}  // namespace tolvi
