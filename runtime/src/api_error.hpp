#pragma once
// The refusal of one request: an HTTP status and the code sent in "x-orvak-error-code".
// Thrown inside handlers and caught by the router; it never leaves the runtime.

#include <stdexcept>
#include <string>

namespace orvak::runtime {

class ApiError : public std::runtime_error {
 public:
  ApiError(unsigned status, std::string code)
      : std::runtime_error(code), status_(status), code_(std::move(code)) {}
  unsigned status() const { return status_; }
  const std::string& code() const { return code_; }

 private:
  unsigned status_;
  std::string code_;
};

inline ApiError bad_request(std::string code = "invalid_request") {
  return ApiError(400, std::move(code));
}
inline ApiError not_found() {
  return ApiError(404, "not_found");
}
inline ApiError conflict(std::string code) {
  return ApiError(409, std::move(code));
}

}  // namespace orvak::runtime
