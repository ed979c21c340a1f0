#pragma once
// ClientError: the error value of every runtime call, bridge operation and desktop
// command. The page receives it as {"code": ..., "status": ...}.

#include <cstdint>
#include <string>
#include <string_view>

#include "orvak/json.hpp"
#include "orvak/result.hpp"

namespace tolvi {

struct ClientError {
  std::uint16_t status = 0;
  std::string code;

  static ClientError make(std::uint16_t status, std::string code) {
    return {status, std::move(code)};
  }
  orvak::Json serialize() const { return orvak::Json{{"code", code}, {"status", status}}; }
  bool operator==(const ClientError&) const = default;
};

template <class T>
using ClientResult = orvak::Result<T, ClientError>;

namespace client {
inline ClientError invalid_request() {
  return {400, "invalid_request"};
}
inline ClientError session_changed() {
  return {401, "session_changed"};
}
inline ClientError invalid_response() {
  return {502, "invalid_response"};
}
inline ClientError offline() {
  return {503, "daemon_unavailable"};
}
inline ClientError io_error(std::string_view method) {
  return method == "GET" || method == "HEAD" ? ClientError{503, "daemon_unavailable"}
                                             : ClientError{503, "request_unconfirmed"};
}
}  // namespace client

}  // namespace tolvi
