#pragma once
// A request as the router sees it and the answer a handler gives, independent of the
// HTTP library.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvak/json.hpp"

namespace orvak::runtime {

struct ApiRequest {
  std::string method;
  std::string target;  // as received, with its query
  // Header names lower-cased; every value kept in order of arrival.
  std::multimap<std::string, std::string> headers;
  std::string body;

  // All values of a header (name in lower case).
  std::vector<std::string> header_values(const std::string& name) const;
};

struct ApiResponse {
  unsigned status = 200;
  std::optional<Json> body;                 // none: no body at all
  std::shared_ptr<const std::string> text;  // the JSON body already written, instead
  bool reused = false;     // text is an answer kept from an earlier call, given again
  std::string error_code;  // set exactly for errors
  std::vector<std::pair<std::string, std::string>> headers;

  static ApiResponse json(Json body, unsigned status = 200) {
    ApiResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  static ApiResponse no_content() {
    ApiResponse r;
    r.status = 204;
    return r;
  }
  static ApiResponse error(unsigned status, std::string code);
  bool ok() const { return status >= 200 && status < 300; }
};

}  // namespace orvak::runtime
