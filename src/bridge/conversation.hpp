#pragma once
// The checks and routes that stand between the page and the runtime for every
// conversation operation: identifiers, message texts, room and discussion paths, the
// body of a post, the check that a post became the user's own message, and the
// account record the page shows. All pure; a refusal is a ClientError for the page.

#include <optional>
#include <string>
#include <string_view>

#include "bridge/conversation_types.hpp"
#include "client/error.hpp"
#include "orvak/json.hpp"

namespace tolvi::bridge {

inline constexpr std::string_view kTopicPrefix = "topic_";
inline constexpr std::string_view kConversationPrefix = "conv_";
inline constexpr std::string_view kMessagePrefix = "msg_";
inline constexpr std::string_view kUserPrefix = "usr_";
inline constexpr std::string_view kAgentCredentialPrefix = "agtc_";

// Longest posted text, in Unicode scalar values.
inline constexpr std::size_t kMaxTextLength = 10'000;

// The prefix, then exactly 32 characters of "0123456789abcdef".
bool is_id(std::string_view value, std::string_view prefix);

// The identifier unchanged, or 400 "invalid_request". An empty prefix checks a bare
// request key.
ClientResult<std::string> checked_id(std::string_view value, std::string_view prefix);
ClientResult<std::string> checked_key(std::string_view value);

// The text without White_Space at either end; refused when that leaves nothing, holds
// U+0000, or is longer than kMaxTextLength scalar values.
ClientResult<std::string> checked_text(std::string_view value);

std::string_view path_segment(Kind kind);  // "topics" or "dm"
std::string_view id_prefix(Kind kind);     // "topic_" or "conv_"

// The room path /v1/topics/{id} or /v1/dm/{id}.
ClientResult<std::string> route(Kind kind, std::string_view id);

// /v1/topics/{id}/discussion?view=...[&message_id=...][&before=...][&after=...][&key=...]
ClientResult<std::string> route(TopicDiscussionRequest request);

// The JSON string "public", "private" or "unlisted".
orvak::Json serialize(TopicVisibility visibility);

// A POST to make: the runtime path and its JSON object body.
struct Post {
  std::string path;
  orvak::Json body;
  bool operator==(const Post&) const = default;
};

// The post of `text` into the room `id` of `kind`: a reply when `reply_to` is given,
// asking `mention` to answer (topics only), or, with `recipient`, a direct message to a
// person by user id.
ClientResult<Post> message(Kind kind, std::string_view id, std::string_view text,
                           std::optional<std::string> reply_to = std::nullopt,
                           std::optional<std::string> mention = std::nullopt,
                           std::optional<std::string> recipient = std::nullopt);

// The runtime's reply to a post, unchanged, when it is the signed-in person's own stored
// message (in `expected` when given); otherwise 503 "request_unconfirmed", so that the
// page may repeat the post with the same key.
ClientResult<orvak::Json> sent(orvak::Json reply,
                               std::optional<std::string_view> expected = std::nullopt);

// The page's account record {"actor": {"id", "type"}, "user": {"avatar_url",
// "display_name", "id"}} from the reply to GET "/v1/me", or 502 "invalid_response".
ClientResult<orvak::Json> account(orvak::Json reply);

}  // namespace tolvi::bridge
