/*
 * Turns a decoded workspace operation into the runtime requests that carry it out and shapes the
 * answer for the page. run_workspace_operation builds a visitor from the client, the snapshot flag
 * and the random source, and std::visit picks the overload for the operation's type. Ids and
 * values that an overload checks are checked before it sends, so a refusal costs no round trip.
 * The answer is then passed on as received, reduced by a projection, or compared with what was
 * asked. Some overloads suspend and go on using the visitor and the operation, so both must
 * outlive the await.
 */
#include "bridge/workspace_ops.hpp"

#include <array>
#include <utility>

#include "bridge/catalog.hpp"
#include "bridge/conversation.hpp"
#include "bridge/local_model.hpp"
#include "orvak/encoding.hpp"
#include "orvak/unicode.hpp"

namespace tolvi::bridge {

namespace {

using boost::asio::awaitable;
using Reply = ClientResult<orvak::Json>;

constexpr std::size_t kKeyBytes = 16;

using client::invalid_request;

// Lets an overload that is a plain function return an error where an awaitable is due. The error
// is taken by value because the coroutine starts only when awaited, after the caller's locals are
// gone.
awaitable<Reply> refuse(ClientError error) {
  co_return orvak::err(std::move(error));
}

// GET a path and pass the answer on as received.
awaitable<Reply> get(const ScopedClient& client, std::string path, bool local_read) {
  return client.request("GET", std::move(path), std::nullopt, local_read);
}

// A failed answer is passed on untouched, so the runtime's own error reaches the page; a
// successful one is replaced by what project makes of it, which can be an error too.
awaitable<Reply> projected(awaitable<Reply> call,
                           ClientResult<orvak::Json> (*project)(orvak::Json)) {
  auto answer = co_await std::move(call);
  if (!answer) co_return answer;
  co_return project(std::move(answer).value());
}

// Inbox cursors: something besides white space, at most 1,024 bytes, no control
// character; sent as the page gave it.
bool is_inbox_cursor(std::string_view cursor) {
  if (orvak::trim_white_space(cursor).empty()) return false;
  if (cursor.size() > kMaxInboxCursorBytes) return false;
  auto code_points = orvak::decode_utf8(cursor);
  if (!code_points) return false;
  for (char32_t c : *code_points) {
    if (orvak::is_control(c)) return false;
  }
  return true;
}

// An empty query is accepted. The limit counts code points, so 80 two-byte characters pass
// although they take 160 bytes.
bool is_mention_query(std::string_view query) {
  auto code_points = orvak::decode_utf8(query);
  if (!code_points || code_points->size() > kMaxMentionQueryLength) return false;
  for (char32_t c : *code_points) {
    if (orvak::is_control(c)) return false;
  }
  return true;
}

// The id goes into the path without encoding, so callers run it through checked_id first.
std::string agent_path(std::string_view id) {
  return "/local/v1/agents/" + std::string(id);
}

// Every operation below runs after the frame's checks, with the request's client.
struct Operations {
  const ScopedClient& client;
  // Wish to read from the cache. The lists and history follow it, an access change refuses it, and
  // the other overloads ignore it.
  bool snapshot;
  const RandomSource& random;

  awaitable<Reply> operator()(Topics& op) const {
    if (!op.id) return listed(op);
    auto path = route(Kind::topic, *op.id);
    if (!path) return refuse(path.error());
    return get(client, std::move(path).value(), false);
  }

  awaitable<Reply> operator()(Dms& op) const { return listed(op); }
  awaitable<Reply> operator()(Contacts& op) const { return listed(op); }
  awaitable<Reply> operator()(Devices& op) const { return listed(op); }

  // Shared by four overloads. list_query has an entry for each of them, so the refusal is a guard
  // against an operation it does not know.
  awaitable<Reply> listed(const Operation& op) const {
    auto query = list_query(op);
    if (!query) return refuse(invalid_request());
    return catalog(client, query->first_path, snapshot, query->strip_subscription);
  }

  awaitable<Reply> operator()(Inbox& op) const {
    std::string path = "/v1/me/inbox?limit=25";
    if (op.cursor) {
      if (!is_inbox_cursor(*op.cursor)) return refuse(invalid_request());
      path += '&';
      path += query_param("cursor", *op.cursor);
    }
    return get(client, std::move(path), false);
  }

  awaitable<Reply> operator()(Preparations& op) const {
    auto id = checked_id(op.id, kConversationPrefix);
    if (!id) return refuse(id.error());
    return get(client, "/v1/conversations/" + *id + "/reply-preparations", false);
  }

  awaitable<Reply> operator()(History& op) const {
    auto room = route(op.kind, op.id);
    if (!room) return refuse(room.error());
    std::string path = std::move(room).value() + "/messages?latest=true&limit=50";
    // Presence is asked for only in a live topic read; a cached read and a dm leave the parameter
    // out.
    if (op.kind == Kind::topic && !snapshot) path += "&include_presence=true";
    return get(client, std::move(path), snapshot);
  }

  awaitable<Reply> operator()(TopicDiscussionRequest& op) const {
    auto path = route(std::move(op));
    if (!path) return refuse(path.error());
    return get(client, std::move(path).value(), false);
  }

  awaitable<Reply> operator()(PublishTopicRequest& op) const { return publish(op); }

  // All checks come before the send, so a bad root id cannot leave a message behind. Unlike in
  // send, the key has to come with the request.
  awaitable<Reply> publish(PublishTopicRequest& op) const {
    if (op.root_id && !op.reply_to) co_return orvak::err(invalid_request());
    auto key = checked_key(op.key);
    if (!key) co_return orvak::err(key.error());
    auto post = message(Kind::topic, op.id, op.text, op.reply_to, op.mention, std::nullopt);
    if (!post) co_return orvak::err(post.error());
    orvak::Json guard = {{"visibility", serialize(op.visibility)}};
    // A new post has no root_id, a reply outside a thread has null and a reply in a thread has the
    // id, so the three can be told apart in the body.
    if (op.reply_to) {
      if (op.root_id) {
        auto root = checked_id(*op.root_id, kMessagePrefix);
        if (!root) co_return orvak::err(root.error());
        guard["root_id"] = std::move(root).value();
      } else {
        guard["root_id"] = nullptr;
      }
    }
    post->body["topic_post_guard"] = std::move(guard);
    auto answer = co_await client.send_message_with_key(std::move(post->path),
                                                        std::move(post->body), std::move(*key));
    if (!answer) co_return answer;
    // No conversation is given to compare with, because a topic id does not name one.
    co_return sent(std::move(answer).value());
  }

  awaitable<Reply> operator()(Mentions& op) const {
    if (!is_mention_query(op.query)) return refuse(invalid_request());
    std::string pair = query_param("q", op.query);
    auto room = route(Kind::topic, op.id);
    if (!room) return refuse(room.error());
    return get(client, std::move(room).value() + "/mentions?" + pair + "&limit=5", false);
  }

  awaitable<Reply> operator()(Send& op) const { return send(op); }

  awaitable<Reply> send(Send& op) const {
    // A post to a person lands in whichever conversation the runtime keeps with them, which
    // may be a new one: it was stored all the same, so its landing place is the answer.
    const bool to_person = op.recipient.has_value();
    // Building the message first means that a message it refuses never gets as far as checking or
    // drawing a key.
    auto post = message(op.kind, op.id, op.text, op.reply_to, op.mention, op.recipient);
    if (!post) co_return orvak::err(post.error());
    std::optional<Reply> answer;
    if (op.key) {
      auto key = checked_key(*op.key);
      if (!key) co_return orvak::err(key.error());
      answer.emplace(co_await client.send_message_with_key(
          std::move(post->path), std::move(post->body), std::move(key).value()));
    } else {
      answer.emplace(
          co_await send_message(client, std::move(post->path), std::move(post->body), random));
    }
    if (!*answer) co_return std::move(*answer);
    std::optional<std::string_view> expected;
    // Only a dm without a recipient has a known landing place. The view points into op, which must
    // therefore live until sent returns.
    if (op.kind == Kind::dm && !to_person) expected = op.id;
    co_return sent(std::move(*answer).value(), expected);
  }

  awaitable<Reply> operator()(StartDm& op) const {
    auto id = checked_id(op.agent_id, kAgentCredentialPrefix);
    if (!id) return refuse(id.error());
    return client.request("PUT", "/v1/dm/agents/" + *id, std::nullopt, false);
  }

  awaitable<Reply> operator()(Read& op) const {
    // Zero is refused along with anything above the largest signed 64-bit number,
    // 9223372036854775807.
    if (op.sequence == 0 || op.sequence > kMaxReadSequence) return refuse(invalid_request());
    auto id = checked_id(op.id, kConversationPrefix);
    if (!id) return refuse(id.error());
    return client.request("PUT", "/v1/conversations/" + *id + "/read",
                          orvak::Json{{"sequence", op.sequence}}, false);
  }

  awaitable<Reply> operator()(LocalModel&) const {
    return projected(get(client, "/local/v1/model", false), &ModelReport::projection);
  }
  awaitable<Reply> operator()(SaveLocalModel& op) const {
    return projected(client.request("PUT", "/local/v1/model", op.settings.serialize(), false),
                     &ModelReport::projection);
  }
  awaitable<Reply> operator()(CheckLocalModel&) const {
    return projected(client.request("POST", "/local/v1/model/check", std::nullopt, false),
                     &ModelReport::projection);
  }
  awaitable<Reply> operator()(ListLocalModels& op) const { return list_models(op); }

  awaitable<Reply> list_models(ListLocalModels& op) const {
    auto answer = co_await client.request("POST", "/local/v1/model/catalog",
                                          op.connection.serialize(), false);
    if (!answer) co_return answer;
    // The projection gets the key that was sent so that it can refuse a catalog that repeats it,
    // such as the model id sk-1-model for the key sk-1.
    std::optional<std::string_view> key;
    if (op.connection.key) key = *op.connection.key;
    co_return ModelCatalog::projection(std::move(answer).value(), key);
  }

  awaitable<Reply> operator()(Settings&) const { return settings(); }

  // Older runtimes have no inspector: only its plain absence falls back to the list.
  awaitable<Reply> settings() const {
    auto inspector = co_await get(client, "/local/v1/agents/inspector", false);
    // Both halves count: a 404 with another code, or not_found with another status, is returned as
    // the answer.
    if (!inspector && inspector.error().status == 404 && inspector.error().code == "not_found")
      co_return co_await get(client, "/local/v1/agents", false);
    co_return inspector;
  }

  awaitable<Reply> operator()(WorkspaceChange& op) const { return workspace_access(op); }

  awaitable<Reply> workspace_access(WorkspaceChange& op) const {
    if (snapshot) co_return orvak::err(invalid_request());
    auto payload = op.payload();
    if (!payload) co_return orvak::err(payload.error());
    auto answer = co_await client.request("POST", "/local/v1/managed-agents/access",
                                          std::move(payload).value(), false);
    if (!answer) co_return answer;
    // Compared as a whole object, so an extra field is as wrong as another alias or mode.
    orvak::Json echo = {{"id", op.alias}, {"workspace_access", op.mode}};
    if (*answer != echo) co_return orvak::err(client::invalid_response());
    co_return answer;
  }

  awaitable<Reply> operator()(SaveSettings& op) const {
    auto id = checked_id(op.id, kAgentCredentialPrefix);
    if (!id) return refuse(id.error());
    // Both sets must be valid, since both go into the body: the new settings at the top level and
    // the others under expected.
    if (!op.settings.valid() || !op.expected.valid()) return refuse(invalid_request());
    orvak::Json body = op.settings.serialize();
    body["expected"] = op.expected.serialize();
    return client.request("PUT", agent_path(*id), std::move(body), false);
  }

  awaitable<Reply> operator()(HideAgent& op) const {
    auto id = checked_id(op.id, kAgentCredentialPrefix);
    if (!id) return refuse(id.error());
    return client.request("POST", agent_path(*id) + "/hide", std::nullopt, false);
  }

  awaitable<Reply> operator()(RemoveAgent& op) const {
    auto id = checked_id(op.id, kAgentCredentialPrefix);
    if (!id) return refuse(id.error());
    return client.request("DELETE", agent_path(*id), std::nullopt, false);
  }

  // The frame answers the rest itself and never hands them here.
  template <class Other>
  awaitable<Reply> operator()(Other&) const {
    // std::visit needs an overload for each alternative of the variant. The named overloads win
    // over this template, so an operation without one ends up here and is refused.
    return refuse(invalid_request());
  }
};

}  // namespace

// Topics counts as a list only without an id. nullopt means that the operation is not a list, and
// only devices drop the subscription field.
std::optional<ListQuery> list_query(const Operation& operation) {
  if (auto* topics = std::get_if<Topics>(&operation); topics && !topics->id)
    return ListQuery{"/v1/topics?limit=100&participating=true", false};
  if (std::holds_alternative<Dms>(operation)) return ListQuery{"/v1/dm?limit=100", false};
  if (std::holds_alternative<Contacts>(operation)) return ListQuery{"/v1/friends?limit=100", false};
  if (std::holds_alternative<Devices>(operation))
    return ListQuery{"/v1/agent/connections?limit=100", true};
  return std::nullopt;
}

// Form encoding turns a blank into + and & into %26, so a value cannot start a second parameter.
std::string query_param(std::string_view name, std::string_view value) {
  return orvak::form_urlencode(name) + "=" + orvak::form_urlencode(value);
}

std::string help_url(HelpTarget target) {
  std::string url(kHelpOrigin);
  url += target == HelpTarget::contacts ? "/friends" : "/docs#run-options";
  return url;
}

awaitable<Reply> send_message(const ScopedClient& client, std::string path, orvak::Json body,
                              const RandomSource& random) {
  std::array<unsigned char, kKeyBytes> bytes{};
  // An unset source counts as a failed one. Going on would send the zeroed buffer as the key of
  // each such message.
  if (!random || !random(bytes)) co_return orvak::err(ClientError{500, "message_key_unavailable"});
  co_return co_await client.send_message_with_key(std::move(path), std::move(body),
                                                  orvak::hex_lower(bytes));
}

// The overloads may move parts out of operation, so the caller must keep it alive until this
// finishes and not rely on its contents afterwards.
awaitable<Reply> run_workspace_operation(const ScopedClient& client, Operation& operation,
                                         bool snapshot, const RandomSource& random) {
  // Some operations are coroutines of the visitor: it must live in this frame.
  Operations operations{client, snapshot, random};
  co_return co_await std::visit(operations, operation);
}

}  // namespace tolvi::bridge
