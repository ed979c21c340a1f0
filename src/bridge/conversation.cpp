/*
 * Turns page input into runtime paths and JSON bodies, and checks the runtime's replies before the
 * page gets them. Identifiers, cursors and texts each pass a check before they enter a path, a
 * query or a body. A message is built from the room route and the checked text into a Post; the
 * reply to a post is then examined by sent with the same identifier and text checks. The functions
 * share no state, and the first failed check ends the call with an error.
 */
#include "bridge/conversation.hpp"

#include <cstdint>
#include <utility>

#include "orvak/encoding.hpp"
#include "orvak/unicode.hpp"

namespace tolvi::bridge {

namespace {

constexpr std::size_t kIdDigits = 32;
constexpr std::size_t kMaxCursorLength = 256;

using client::invalid_request;
// Stands for each mismatch that sent finds: the post may well have been stored although the reply
// does not prove it, so the outcome is reported as unknown and not as a bad request.
ClientError unconfirmed() {
  return ClientError{503, "request_unconfirmed"};
}

// Upper-case digits are refused, so an identifier has one spelling and can be compared as plain
// text, as sent does with the expected conversation.
bool is_lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Cursors handed out by the runtime: 1 to 256 of A-Z, a-z, 0-9, "-" and "_".
bool is_cursor(std::string_view value) {
  if (value.empty() || value.size() > kMaxCursorLength) return false;
  for (char c : value) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string_view view_name(DiscussionView view) {
  switch (view) {
    case DiscussionView::posts:
      return "posts";
    case DiscussionView::thread:
      return "thread";
    case DiscussionView::unread:
      return "unread";
    case DiscussionView::unplaced:
      return "unplaced";
    case DiscussionView::receipt:
      return "receipt";
  }
  return "posts";
}

void append_pair(std::string& query, std::string_view name, std::string_view value) {
  if (!query.empty()) query += '&';
  query += orvak::form_urlencode(name);
  query += '=';
  query += orvak::form_urlencode(value);
}

// A string member of an object, or none.
const std::string* string_member(const orvak::Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return nullptr;
  // Points into the object's own string, so it holds only while that object lives unchanged.
  return it->get_ptr<const std::string*>();
}

// The counterpart of string_member for nested objects: a wrong parent, an absent member and a
// member of another type all give null, so callers test one pointer.
const orvak::Json* object_member(const orvak::Json& object, const char* name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  if (it == object.end() || !it->is_object()) return nullptr;
  return &*it;
}

// Decodes first because White_Space also covers characters beyond ASCII, such as U+3000. Empty
// text and broken UTF-8 both count as having nothing visible.
bool has_visible_character(std::string_view text) {
  auto code_points = orvak::decode_utf8(text);
  if (!code_points) return false;
  for (char32_t c : *code_points) {
    if (!orvak::is_white_space(c)) return true;
  }
  return false;
}

}  // namespace

bool is_id(std::string_view value, std::string_view prefix) {
  // The exact length comes first: it keeps both substr calls in range and refuses trailing
  // characters. With the prefix "msg_" a value must have 4 + 32 = 36 characters.
  if (value.size() != prefix.size() + kIdDigits) return false;
  if (value.substr(0, prefix.size()) != prefix) return false;
  for (char c : value.substr(prefix.size())) {
    if (!is_lower_hex(c)) return false;
  }
  return true;
}

ClientResult<std::string> checked_id(std::string_view value, std::string_view prefix) {
  if (!is_id(value, prefix)) return orvak::err(invalid_request());
  return std::string(value);
}

ClientResult<std::string> checked_key(std::string_view value) {
  return checked_id(value, "");
}

ClientResult<std::string> checked_text(std::string_view value) {
  // Page texts arrive as JSON strings and are valid UTF-8; anything else is refused
  // rather than counted.
  if (!orvak::is_valid_utf8(value)) return orvak::err(invalid_request());
  // Trimmed before it is measured, so white space at the ends does not count against the limit,
  // and callers get the trimmed copy.
  std::string text = orvak::trim_white_space(value);
  if (text.empty()) return orvak::err(invalid_request());
  if (text.find('\0') != std::string::npos) return orvak::err(invalid_request());
  // Counts code points, not bytes: 10,000 characters of three bytes each make 30,000 bytes and
  // still pass.
  auto length = orvak::count_code_points(text);
  if (!length || *length > kMaxTextLength) return orvak::err(invalid_request());
  return text;
}

std::string_view path_segment(Kind kind) {
  return kind == Kind::topic ? "topics" : "dm";
}

std::string_view id_prefix(Kind kind) {
  return kind == Kind::topic ? kTopicPrefix : kConversationPrefix;
}

ClientResult<std::string> route(Kind kind, std::string_view id) {
  // The prefix follows from the kind, so a "conv_" identifier cannot make a topic path. What
  // passes holds only the prefix and hex digits and can enter the path without escaping.
  if (!is_id(id, id_prefix(kind))) return orvak::err(invalid_request());
  std::string path = "/v1/";
  path += path_segment(kind);
  path += '/';
  path += id;
  return path;
}

ClientResult<std::string> route(TopicDiscussionRequest request) {
  if (request.before && request.after) return orvak::err(invalid_request());

  bool wants_message = request.view == DiscussionView::thread;
  bool wants_key = request.view == DiscussionView::receipt;
  // Compares in both directions: a thread view without a message_id is refused, and so is any
  // other view with one. The key and the receipt view are tied together in the same way.
  if (request.message_id.has_value() != wants_message) return orvak::err(invalid_request());
  if (request.key.has_value() != wants_key) return orvak::err(invalid_request());
  // Together with the first check this leaves at most one cursor, and none for a receipt.
  if (wants_key && (request.before || request.after)) return orvak::err(invalid_request());

  std::string query;
  append_pair(query, "view", view_name(request.view));
  if (request.message_id) {
    if (!is_id(*request.message_id, kMessagePrefix)) return orvak::err(invalid_request());
    append_pair(query, "message_id", *request.message_id);
  }
  if (request.before) {
    if (!is_cursor(*request.before)) return orvak::err(invalid_request());
    append_pair(query, "before", *request.before);
  }
  if (request.after) {
    if (!is_cursor(*request.after)) return orvak::err(invalid_request());
    append_pair(query, "after", *request.after);
  }
  if (request.key) {
    if (!is_id(*request.key, "")) return orvak::err(invalid_request());
    append_pair(query, "key", *request.key);
  }

  // Calls the overload for a kind and an id, which checks the topic id. That check comes last, but
  // no path is returned without it.
  auto room = route(Kind::topic, request.id);
  if (!room) return orvak::err(std::move(room).error());
  return std::move(room).value() + "/discussion?" + query;
}

orvak::Json serialize(TopicVisibility visibility) {
  switch (visibility) {
    case TopicVisibility::public_:
      return "public";
    case TopicVisibility::private_:
      return "private";
    case TopicVisibility::unlisted:
      return "unlisted";
  }
  return "public";
}

ClientResult<Post> message(Kind kind, std::string_view id, std::string_view text,
                           std::optional<std::string> reply_to, std::optional<std::string> mention,
                           std::optional<std::string> recipient) {
  // The room and the text are checked before the form of the post is chosen, so no Post is built
  // from an unchecked text.
  auto room = route(kind, id);
  if (!room) return orvak::err(std::move(room).error());
  auto trimmed = checked_text(text);
  if (!trimmed) return orvak::err(std::move(trimmed).error());

  orvak::Json body = orvak::Json::object();
  body["text"] = std::move(trimmed).value();

  if (recipient) {
    // A first message to a person: the runtime finds or opens the conversation itself.
    if (kind != Kind::dm || reply_to || mention) return orvak::err(invalid_request());
    if (!is_id(*recipient, kUserPrefix)) return orvak::err(invalid_request());
    body["recipient"] = std::move(*recipient);
    return Post{"/v1/dm/messages", std::move(body)};
  }

  if (reply_to) {
    if (!is_id(*reply_to, kMessagePrefix)) return orvak::err(invalid_request());
    body["reply_to"] = std::move(*reply_to);
  }
  if (mention) {
    if (kind != Kind::topic) return orvak::err(invalid_request());
    // Either of two prefixes is accepted. The length test in is_id follows the prefix: 36
    // characters for "usr_", 37 for "agtc_".
    if (!is_id(*mention, kUserPrefix) && !is_id(*mention, kAgentCredentialPrefix)) {
      return orvak::err(invalid_request());
    }
    body["request_reply_from"] = std::move(*mention);
  }
  return Post{std::move(room).value() + "/messages", std::move(body)};
}

ClientResult<orvak::Json> sent(orvak::Json reply, std::optional<std::string_view> expected) {
  const std::string* actor_type = string_member(reply, "actor_type");
  if (!actor_type || *actor_type != "human") return orvak::err(unconfirmed());

  const std::string* actor_id = string_member(reply, "actor_id");
  if (!actor_id || !is_id(*actor_id, kUserPrefix)) return orvak::err(unconfirmed());

  const std::string* message_id = string_member(reply, "message_id");
  if (!message_id || !is_id(*message_id, kMessagePrefix)) return orvak::err(unconfirmed());

  const std::string* conversation = string_member(reply, "conversation_id");
  if (!conversation || !is_id(*conversation, kConversationPrefix)) {
    return orvak::err(unconfirmed());
  }
  // With no expected conversation, any well-formed identifier passes.
  if (expected && *conversation != *expected) return orvak::err(unconfirmed());

  // Calling find directly is sound here: string_member has already returned null, and ended the
  // call, for a reply that is not an object.
  auto sequence = reply.find("sequence");
  if (sequence == reply.end()) return orvak::err(unconfirmed());
  auto number = orvak::json_int64(*sequence);
  if (!number || *number < 1) return orvak::err(unconfirmed());

  const orvak::Json* payload = object_member(reply, "payload");
  if (!payload) return orvak::err(unconfirmed());
  const std::string* text = string_member(*payload, "text");
  // Serves as a test only: the trimmed copy is dropped and the reply keeps its text as it came.
  if (!text || !checked_text(*text)) return orvak::err(unconfirmed());

  return reply;
}

// Builds a new record instead of passing the reply on, so members not named here do not reach the
// page.
ClientResult<orvak::Json> account(orvak::Json reply) {
  const orvak::Json* actor = object_member(reply, "actor");
  if (!actor) return orvak::err(client::invalid_response());
  const std::string* type = string_member(*actor, "type");
  if (!type || *type != "human") return orvak::err(client::invalid_response());
  const std::string* actor_id = string_member(*actor, "id");
  if (!actor_id || !is_id(*actor_id, kUserPrefix)) return orvak::err(client::invalid_response());

  const orvak::Json* user = object_member(reply, "user");
  if (!user) return orvak::err(client::invalid_response());
  const std::string* display_name = string_member(*user, "display_name");
  if (!display_name || !has_visible_character(*display_name)) {
    return orvak::err(client::invalid_response());
  }

  // Copies the member as it stands, whatever its JSON type, and gives null when it is absent, so
  // the record has the same members for each account.
  auto copied = [user](const char* name) {
    auto it = user->find(name);
    return it == user->end() ? orvak::Json(nullptr) : *it;
  };
  return orvak::Json{
      {"actor", {{"type", "human"}, {"id", *actor_id}}},
      {"user",
       {{"id", copied("id")},
        {"display_name", *display_name},
        {"avatar_url", copied("avatar_url")}}},
  };
}

}  // namespace tolvi::bridge
