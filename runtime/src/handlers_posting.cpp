// Posting into topics and direct conversations. A post with an idempotency key that
// arrives again is the same post: the first outcome is answered and nothing new stored.

#include "clock.hpp"
#include "handlers.hpp"
#include "ids.hpp"
#include "messages.hpp"
#include "orvak/crypto.hpp"
#include "orvak/unicode.hpp"
#include "rooms.hpp"

namespace orvak::runtime::handlers {

namespace {

// Counted in code points after trimming. At up to four bytes each in UTF-8, a full text takes at
// most 40,000 bytes; the early cut-off in checked_text, at 640,000 raw bytes, leaves room for
// white space around it.
constexpr std::size_t kMaxTextCodePoints = 10000;

// The header is optional, and without it each request is a new post. Repeated headers are refused,
// since there would be no telling which key counts. A key has 1 to 128 letters, digits, "-" or
// "_".
std::optional<std::string> idempotency_key(const Context& ctx) {
  auto values = ctx.request.header_values("idempotency-key");
  if (values.empty()) return std::nullopt;
  if (values.size() > 1) throw bad_request("invalid_idempotency_key");
  const std::string& key = values.front();
  if (key.empty() || key.size() > 128) throw bad_request("invalid_idempotency_key");
  for (char c : key) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) throw bad_request("invalid_idempotency_key");
  }
  return key;
}

std::string checked_text(const Json& body) {
  std::string raw = required_string(body, "text");
  // Far too long whatever it holds: no need to decode it first.
  if (raw.size() > 64 * kMaxTextCodePoints) throw bad_request("invalid_text");
  std::string text = trim_white_space(raw);
  auto points = decode_utf8(text);
  // Refuses invalid UTF-8, text that was nothing but white space, text over the limit and text
  // holding a NUL character.
  if (!points || points->empty() || points->size() > kMaxTextCodePoints ||
      points->find(U'\0') != std::u32string::npos) {
    throw bad_request("invalid_text");
  }
  return text;
}

// Checks only the shape of the id. Whether the message exists in the conversation is settled by
// reply_target, inside the transaction.
std::optional<std::string> message_ref(const Json& body, const char* name) {
  auto value = member_string(body, name);
  if (value && !is_id(*value, "msg")) throw bad_request("invalid_reply_to");
  return value;
}

struct Posted {
  unsigned status;
  Json body;
};

// Runs `post` once per idempotency key inside one transaction; a repeat with the same
// request answers the stored outcome.
template <class PostFn>
ApiResponse idempotent_post(Context& ctx, const Json& body, PostFn post) {
  auto key = idempotency_key(ctx);
  // Method and path are part of the digest, so a key used in one topic cannot fetch its outcome
  // through another. The body is written out again from the parsed JSON, so different spacing in a
  // repeat does not matter.
  std::string fingerprint =
      digest(ctx.request.method + '\n' + ctx.target.path + '\n' + write_json(body));
  auto lock = ctx.services.store().lock();
  Db& db = ctx.services.store().db();
  const Workspace& ws = ctx.ws();
  Txn txn(db);
  // The lookup and the later insert share one lock and one transaction. Two copies of a request
  // arriving together therefore run one after the other, and the second finds the first one's
  // outcome.
  if (key) {
    auto s = db.query(
        "SELECT fingerprint, status, body FROM idempotency WHERE ws = ? AND actor_id = ? AND "
        "key = ?",
        ws.id, *ctx.user, *key);
    if (s.step()) {
      // The same key with another request is refused: answering the old outcome would hide that
      // the new text was never posted.
      if (s.text(0) != fingerprint) throw ApiError(422, "idempotency_key_reused");
      auto stored = read_json(s.text(2));
      if (!stored.ok()) throw DbError("unreadable stored outcome");
      return ApiResponse::json(stored.value(), static_cast<unsigned>(s.int64(1)));
    }
  }
  // A refusal thrown by the post leaves before any outcome is stored, so the same key can be tried
  // again once the cause is gone.
  MessageRow row = post(db, ws);
  // Writing counts as having read up to one's own message. MAX keeps the mark from moving back:
  // with a mark of 12 and a new seq of 15 it becomes 15, while a mark of 20 would stay.
  db.run("UPDATE conversations SET last_read_seq = MAX(last_read_seq, ?) WHERE ws = ? AND id = ?",
         row.seq, ws.id, row.conv_id);
  Json answer = message_json(db, ws.id, row);
  if (key) {
    db.run(
        "INSERT INTO idempotency(ws, actor_id, key, fingerprint, status, body, message_id, "
        "conv_id, created_at) VALUES (?, ?, ?, ?, 201, ?, ?, ?, ?)",
        ws.id, *ctx.user, *key, fingerprint, write_json(answer), row.id, row.conv_id, now_ms());
  }
  // The message, the read mark and the stored outcome are committed together. If the outcome came
  // in a later transaction, a failure between the two would let a repeat post twice.
  txn.commit();
  return ApiResponse::json(std::move(answer), 201);
}

std::string owner_name(Db& db, const Workspace& ws) {
  auto s = db.query("SELECT display_name FROM users WHERE ws = ? AND id = ?", ws.id, ws.owner_id);
  return s.step() ? s.text(0) : std::string("Someone");
}

// The name is written into the message as it is now, with "Someone" standing in when the owner has
// no user row.
NewMessage new_owner_message(Db& db, const Workspace& ws, const std::string& conv,
                             const std::string& text) {
  NewMessage m;
  m.conv_id = conv;
  m.actor_type = "human";
  m.actor_id = ws.owner_id;
  m.actor_name = owner_name(db, ws);
  m.text = text;
  m.created_at = now_ms();
  return m;
}

// A reply target in the same conversation.
MessageRow reply_target(Db& db, const Workspace& ws, const std::string& conv,
                        const std::string& id) {
  auto target = find_message(db, ws.id, id);
  // A message from another conversation gives the same error as an unknown one, so the answer does
  // not reveal that it exists.
  if (!target || target->conv_id != conv) throw bad_request("invalid_reply_to");
  return *target;
}

}  // namespace

// What the request alone can show is checked first; what depends on the topic's present state is
// checked in the function handed to idempotent_post. A repeat with a known key thus gets its first
// answer even if the topic has been closed since.
ApiResponse post_topic(Context& ctx) {
  const std::string& topic_id = ctx.param(0);
  if (!is_id(topic_id, "topic")) throw not_found();
  Json body = ctx.body_object();
  std::string text = checked_text(body);
  auto reply_to = message_ref(body, "reply_to");
  auto mention = member_string(body, "request_reply_from");
  if (mention && !is_id(*mention, "usr") && !is_id(*mention, "agtc")) {
    throw bad_request("invalid_reply_target");
  }
  std::optional<Json> guard;
  // The guard states what the client believed when it sent the post. If that no longer holds, the
  // post is refused. An absent or null guard turns these checks off.
  if (auto it = body.find("topic_post_guard"); it != body.end() && !it->is_null()) {
    if (!it->is_object()) throw bad_request();
    guard = *it;
    auto visibility = member_string(*guard, "visibility");
    if (!visibility ||
        (*visibility != "public" && *visibility != "private" && *visibility != "unlisted")) {
      throw bad_request();
    }
    // Presence matters apart from the value: a null root_id is a claim of its own, while a missing
    // one claims nothing. Either claim makes sense only with a reply.
    if (guard->contains("root_id")) {
      if (!reply_to) throw bad_request();
      const Json& root = (*guard)["root_id"];
      if (!root.is_null() && !(root.is_string() && is_id(root.get<std::string>(), "msg"))) {
        throw bad_request();
      }
    }
  }

  return idempotent_post(ctx, body, [&](Db& db, const Workspace& ws) {
    TopicView topic = readable_topic(db, ws, topic_id);
    if (!topic.participant) throw ApiError(403, "forbidden");
    if (topic.state != "open") throw conflict("topic_not_open");
    if (guard && (*guard)["visibility"] != topic.visibility) {
      throw conflict("topic_visibility_changed");
    }
    NewMessage m = new_owner_message(db, ws, topic.conv_id, text);
    if (reply_to) {
      MessageRow target = reply_target(db, ws, topic.conv_id, *reply_to);
      // A reply to a reply joins the existing thread. If B answers A, a reply to B gets the root
      // A; a reply to A, which has no root, gets A itself.
      std::string root = target.root_id.value_or(target.id);
      if (guard && guard->contains("root_id")) {
        const Json& expected = (*guard)["root_id"];
        // A null means the client took the target for the start of a thread, so it holds only if
        // the target is its own root. Replying to B under root A, null is refused and A's id is
        // accepted.
        bool same = expected.is_null() ? root == target.id : expected == root;
        if (!same) throw conflict("invalid_reply_to");
      }
      m.reply_to = target.id;
      m.root_id = root;
      m.is_quote = true;
    }
    if (mention) {
      std::string type = is_id(*mention, "usr") ? "human" : "agent";
      // The one asked must be an active member of this topic and not the owner. The LEFT JOIN
      // keeps human members, who have no agent row; an agent must also be neither revoked nor
      // removed.
      bool member =
          *mention != ws.owner_id &&
          db.scalar(
              "SELECT COUNT(*) FROM topic_members p LEFT JOIN agents a ON p.member_type = "
              "'agent' AND a.ws = p.ws AND a.id = p.member_id WHERE p.ws = ? AND p.topic_id = ? "
              "AND p.member_type = ? AND p.member_id = ? AND p.state = 'active' AND "
              "(p.member_type = 'human' OR (a.revoked_at IS NULL AND a.removed = 0))",
              ws.id, topic.id, type, *mention) == 1;
      if (!member) throw bad_request("invalid_reply_target");
      m.request_type = type;
      m.request_id = *mention;
    }
    return insert_message(db, ws.id, m);
  });
}

ApiResponse post_dm(Context& ctx) {
  const std::string& conv = ctx.param(0);
  if (!is_id(conv, "conv")) throw not_found();
  Json body = ctx.body_object();
  std::string text = checked_text(body);
  auto reply_to = message_ref(body, "reply_to");
  // These members belong to the other two posting routes. They are refused, not ignored, so a
  // client learns that its request for a reply had no effect.
  if (body.contains("request_reply_from") || body.contains("recipient")) throw bad_request();

  return idempotent_post(ctx, body, [&](Db& db, const Workspace& ws) {
    auto dm = find_dm(db, ws, conv);
    if (!dm) throw not_found();
    if (dm->is_system) throw ApiError(403, "forbidden");
    // An agent that cannot be written to is reported as a conflict with its own code, and a person
    // as forbidden.
    if (!dm->can_send) {
      if (dm->other_agent_id) throw conflict("agent_dm_unavailable");
      throw ApiError(403, "forbidden");
    }
    NewMessage m = new_owner_message(db, ws, conv, text);
    // Direct messages keep only the link to the message answered; root_id is left unset, unlike in
    // topics.
    if (reply_to) m.reply_to = reply_target(db, ws, conv, *reply_to).id;
    return insert_message(db, ws.id, m);
  });
}

// Addresses a person instead of a conversation, and opens the conversation if there is none yet. A
// reply is refused because the request names no conversation in which its target could be looked
// up.
ApiResponse post_dm_person(Context& ctx) {
  Json body = ctx.body_object();
  std::string text = checked_text(body);
  std::string recipient = required_string(body, "recipient");
  if (!is_id(recipient, "usr")) throw bad_request();
  if (body.contains("reply_to") || body.contains("request_reply_from")) throw bad_request();

  return idempotent_post(ctx, body, [&](Db& db, const Workspace& ws) {
    // Only a current friend can be written to, even if a conversation already exists. The owner,
    // strangers and unknown ids all get the same refusal.
    if (recipient == ws.owner_id ||
        db.scalar("SELECT COUNT(*) FROM users WHERE ws = ? AND id = ? AND friendship = 'friends'",
                  ws.id, recipient) != 1) {
      throw ApiError(403, "forbidden");
    }
    auto existing =
        db.query("SELECT conv_id FROM dms WHERE ws = ? AND other_user_id = ? AND is_system = 0",
                 ws.id, recipient);
    std::string conv;
    // The search and the creation run under the lock held by idempotent_post, so two first posts
    // to the same person cannot open two conversations. A new one is committed along with its
    // first message, so a failed post leaves no empty conversation behind.
    if (existing.step()) {
      conv = existing.text(0);
    } else {
      std::int64_t now = now_ms();
      conv = new_id("conv");
      db.run(
          "INSERT INTO conversations(ws, id, kind, created_at, updated_at) VALUES (?, ?, 'dm', ?, "
          "?)",
          ws.id, conv, now, now);
      db.run("INSERT INTO dms(ws, conv_id, other_user_id, membership_since) VALUES (?, ?, ?, ?)",
             ws.id, conv, recipient, now);
    }
    return insert_message(db, ws.id, new_owner_message(db, ws, conv, text));
  });
}

}  // namespace orvak::runtime::handlers
