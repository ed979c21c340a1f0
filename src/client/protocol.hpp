#pragma once
// The wire rules of the runtime exchange: what may be written into a request, how a
// response header is read, and the runtime's probe answer.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "client/client.hpp"
#include "client/error.hpp"
#include "orvak/json.hpp"

namespace tolvi::client {

inline constexpr std::string_view kPlaceholderHost = "orvak-daemon";
inline constexpr std::string_view kProtocolHeader = "x-orvak-daemon-protocol";
inline constexpr std::string_view kErrorCodeHeader = "x-orvak-error-code";
inline constexpr std::string_view kActorHeader = "x-orvak-actor";
inline constexpr std::string_view kUnreadPath = "/local/v1/unread";
inline constexpr std::array<std::uint32_t, 3> kLowestVersion{0, 1, 37};
inline constexpr std::array<std::uint32_t, 3> kLowestUnreadVersion{0, 1, 40};
inline constexpr std::size_t kLongestErrorCode = 80;

using Request = boost::beast::http::request<boost::beast::http::string_body>;

// True exactly when the header is present once with this very value.
bool is_header(const boost::beast::http::fields& headers, std::string_view name,
               std::string_view value);

// An HTTP token: one or more of the tchar set.
bool is_method_token(std::string_view method);
// Origin form as written on the wire: visible ASCII only, no fragment.
bool is_request_target(std::string_view target);
// A field value: visible ASCII, obs-text, space and tab; no other control byte.
bool is_header_value(std::string_view value);
// The bearer credential is stricter: 0x20 to 0x7E and tab only.
bool is_authorization_value(std::string_view value);

// The request of one call, headers in protocol order; none when a byte would be
// unsafe on the wire.
std::optional<Request> build_request(const Call& call, std::string_view api_base);

// One JSON document with white space around it at most.
ClientResult<orvak::Json> decode(std::string_view body);

// The probe answer's object: protocol, pid and instance, then the version gates.
std::optional<ClientError> check_probe(const orvak::Json& info, std::string_view path);

}  // namespace tolvi::client
