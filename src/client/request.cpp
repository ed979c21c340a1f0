// Beast writes method, target and field values as given, so a CR, LF or NUL would
// split or smuggle a request: everything is checked before it is written.

#include <string>

#include <boost/beast/http/field.hpp>

#include "client/protocol.hpp"

namespace tolvi::client {
namespace http = boost::beast::http;

namespace {
bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}
}  // namespace

bool is_method_token(std::string_view method) {
  if (method.empty()) return false;
  for (unsigned char c : method)
    if (!is_tchar(c)) return false;
  return true;
}

// A space would end the target early in the request line, so it is refused along with the control
// bytes.
bool is_request_target(std::string_view target) {
  if (target.empty() || target.front() != '/') return false;
  for (unsigned char c : target)
    if (c <= 0x20 || c >= 0x7F || c == '#') return false;
  return true;
}

// An empty value passes. The loop variable must stay unsigned: as a signed char, a byte from 0x80
// up would be negative and be refused as a control byte.
bool is_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

bool is_authorization_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c > 0x7E) return false;
  return true;
}

// A failed check drops the half-built request, so the caller gets either a complete request or
// none.
std::optional<Request> build_request(const Call& call, std::string_view api_base) {
  if (!is_method_token(call.method) || !is_request_target(call.path)) return std::nullopt;
  Request request;
  request.version(11);
  request.method_string(call.method);
  request.target(call.path);

  // Field order is part of the protocol; Beast keeps insertion order.
  request.set(http::field::host, kPlaceholderHost);
  // The probe left the connection open for this request; nothing follows it, so the runtime may
  // close after answering.
  request.set(http::field::connection, "close");
  request.set(http::field::accept, "application/json");
  if (!is_header_value(api_base)) return std::nullopt;
  request.set("x-orvak-api-base", api_base);
  // The actor header goes out only with a token, and the exchange then requires the answer to name
  // the same actor, "human".
  if (call.token) {
    std::string authorization = "Bearer " + *call.token;
    if (!is_authorization_value(authorization)) return std::nullopt;
    request.set(http::field::authorization, authorization);
    request.set("x-orvak-expect-actor", "human");
  }
  if (call.local_read) request.set("x-orvak-local-read", "snapshot");
  // With a key set, the exchange reports an answer it cannot accept as unconfirmed, since the
  // request may already have taken effect.
  if (call.key) {
    if (!is_header_value(*call.key)) return std::nullopt;
    request.set("idempotency-key", *call.key);
  }
  // The presence of the optional decides, so a body holding JSON null is still sent. The length is
  // taken from the serialized bytes and must be set after them.
  if (call.body) {
    request.set(http::field::content_type, "application/json");
    request.body() = orvak::write_json(*call.body);
    request.content_length(request.body().size());
  }
  return request;
}

}  // namespace tolvi::client
