// The probe, device-authorization sign-in, the account, wake, sign-out, sync and the
// unread count.

#include "auth.hpp"
#include "clock.hpp"
#include "handlers.hpp"
#include "log.hpp"

namespace orvak::runtime::handlers {

namespace {
// Timers on the caller's side fire a little early now and then; that is not polling
// too fast.
constexpr std::int64_t kPollTolerance_ms = 200;

// One cheap question for both tables, answered at the first match. Its conditions must stay the
// same as those of the two deletes in sync, or expired rows would be missed or the writer locked
// for nothing. Preparations without an end never count as expired.
constexpr const char* kAnyExpired = R"sql(
SELECT EXISTS (SELECT 1 FROM device_grants WHERE expires_at <= ?1)
    OR EXISTS (SELECT 1 FROM preparations WHERE expires_at IS NOT NULL AND expires_at <= ?1))sql";

ApiResponse unread_answer(std::int64_t count) {
  return ApiResponse::json(Json{{"unread_count", count}, {"unread", count > 0}});
}
}  // namespace

// Answers from the configuration alone and touches neither the store nor a user.
ApiResponse info(Context& ctx) {
  const auto& config = ctx.services.config();
  return ApiResponse::json(Json{{"protocol", 1},
                                {"pid", config.pid},
                                {"instance", config.instance},
                                {"version", kRuntimeVersion}});
}

ApiResponse device_authorize(Context& ctx) {
  ctx.body_object(true);
  std::string origin = ctx.services.approval_origin();
  // Without an origin there is no page on which the sign-in could be approved, so this fails
  // before a grant is stored.
  if (origin.empty()) throw ApiError(503, "approval_unavailable");
  std::string uri = origin + "/activate";
  const auto& config = ctx.services.config();
  auto lock = ctx.services.store().lock();
  Txn txn(ctx.services.store().db());
  NewGrant grant = create_grant(ctx.services.store().db(), ctx.ws(), config.grant_lifetime_s,
                                config.poll_interval_s, uri);
  txn.commit();
  // Names only the workspace's address; the codes stay out of the log.
  log_info("device authorization started for ", ctx.ws().api_base);
  return ApiResponse::json(Json{{"device_code", grant.device_code},
                                {"user_code", grant.user_code},
                                {"verification_uri", uri},
                                {"expires_in", grant.expires_in},
                                {"interval", grant.interval}});
}

// One poll of the device flow. The checks go from a spent or expired code, to polling too fast, to
// the decision itself, and only an approved grant reaches the token. Everything from the lookup on
// runs under one lock and transaction, so two polls cannot both redeem a code.
ApiResponse device_token(Context& ctx) {
  Json body = ctx.body_object();
  std::string device_code = required_string(body, "device_code");
  // Bounds the input before it is hashed.
  if (device_code.empty() || device_code.size() > 2048) throw bad_request();

  auto lock = ctx.services.store().lock();
  Db& db = ctx.services.store().db();
  Txn txn(db);
  std::int64_t now = now_ms();
  auto s = db.query(
      "SELECT rid, state, interval_s, expires_at, last_poll_at, user_id FROM device_grants "
      "WHERE ws = ? AND device_code_hash = ?",
      ctx.ws().id, secret_hash(device_code));
  // Only the hash of the code is looked up. An unknown code gets the same answer as an expired
  // one.
  if (!s.step()) throw bad_request("expired_token");
  std::int64_t rid = s.int64(0);
  std::string state = s.text(1);
  std::int64_t interval = s.int64(2);
  std::int64_t expires_at = s.int64(3);
  auto last_poll = s.opt_int64(4);
  auto user = s.opt_text(5);

  // Commits before it throws, because the refusal has to keep what was just written, such as the
  // poll time. It always throws, so nothing after a call to it runs.
  auto settle = [&](const char* code) {
    txn.commit();
    throw bad_request(code);
  };
  // A grant is also "done" once it was redeemed or denied, so a code gives at most one token.
  if (state == "done" || now >= expires_at) {
    db.run("UPDATE device_grants SET state = 'done' WHERE rid = ?", rid);
    settle("expired_token");
  }
  // With an interval of 5 seconds the threshold is 4800 ms: a poll 4700 ms after the last is too
  // fast, one after 4800 ms is accepted. The first poll has no predecessor and passes.
  if (last_poll && now - *last_poll < interval * 1000 - kPollTolerance_ms) {
    // Each poll that is too fast lengthens the interval for good, from 5 to 10 seconds for
    // example, and the wait starts again from this poll.
    db.run("UPDATE device_grants SET interval_s = ?, last_poll_at = ? WHERE rid = ?", interval + 5,
           now, rid);
    settle("slow_down");
  }
  db.run("UPDATE device_grants SET last_poll_at = ? WHERE rid = ?", now, rid);
  if (state == "pending") settle("authorization_pending");
  // Spent before the token is issued but in the same transaction: if issuing throws, neither is
  // committed.
  db.run("UPDATE device_grants SET state = 'done' WHERE rid = ?", rid);
  // A grant that is no longer pending but has no user is treated as denied. This answers 403, so
  // it commits by hand instead of through settle, which throws a bad request.
  if (state == "denied" || !user) {
    txn.commit();
    throw ApiError(403, "access_denied");
  }
  IssuedToken token = issue_token(db, ctx.ws(), *user, ctx.services.config().token_lifetime_s);
  txn.commit();
  log_info("device authorization completed for ", ctx.ws().api_base);
  return ApiResponse::json(Json{
      {"token", token.token}, {"expires_at", rfc3339(token.expires_at)}, {"token_type", "bearer"}});
}

// Needs a signed-in caller, as ctx.user is read without a check.
ApiResponse me(Context& ctx) {
  auto read = ctx.read_access();
  auto s = read.db.query("SELECT display_name, avatar_url FROM users WHERE ws = ? AND id = ?",
                         ctx.ws().id, *ctx.user);
  // The token may be valid while its user has no row in this workspace; that counts as not signed
  // in.
  if (!s.step()) throw ApiError(401, "unauthorized");
  auto avatar = s.opt_text(1);
  return ApiResponse::json(Json{{"actor", {{"type", "human"}, {"id", *ctx.user}}},
                                {"user",
                                 {{"id", *ctx.user},
                                  {"display_name", s.text(0)},
                                  {"avatar_url", avatar ? Json(*avatar) : Json(nullptr)}}}});
}

ApiResponse wake(Context& ctx) {
  // Take up the session that the program has just stored, when it is this caller's.
  const auto& sessions = ctx.services.config().sessions;
  // The result shows only in the log line; the caller gets an empty answer either way.
  bool stored = false;
  if (sessions) {
    auto session = sessions->read(ctx.ws().api_base);
    // The stored token is hashed for the comparison, since the context holds only the hash of the
    // caller's.
    stored = session && secret_hash(session->token) == *ctx.token_hash;
  }
  log_info("woken for ", ctx.ws().api_base,
           stored ? "; the stored session is taken up" : "; no matching stored session");
  return ApiResponse::no_content();
}

ApiResponse end_session(Context& ctx) {
  {
    // The inner block gives the lock back before the log is written.
    auto lock = ctx.services.store().lock();
    revoke_token(ctx.services.store().db(), *ctx.token_hash);
  }
  log_info("session ended for ", ctx.ws().api_base);
  return ApiResponse::no_content();
}

ApiResponse sync(Context& ctx) {
  // One time serves the check, both deletes and the answer, so they agree on what has expired.
  std::int64_t now = now_ms();
  // Expired sign-ins and preparations are dropped; the writer is waited for only when
  // there are some, so that a sync stays a read beside posts.
  bool expired = false;
  {
    // The read ends with this block, before the writer's lock is asked for.
    auto read = ctx.services.store().read_one();
    expired = read.db.scalar(kAnyExpired, now).value_or(0) != 0;
  }
  if (expired) {
    // Rows may have changed between the check and this lock. The deletes test the expiry
    // themselves, so finding nothing left is harmless.
    auto lock = ctx.services.store().lock();
    Db& db = ctx.services.store().db();
    Txn txn(db);
    db.run("DELETE FROM device_grants WHERE expires_at <= ?", now);
    db.run("DELETE FROM preparations WHERE expires_at IS NOT NULL AND expires_at <= ?", now);
    txn.commit();
  }
  // The workspace is the database, which every write reaches at once: there is nothing
  // to fetch, only the workspace to take in for local reads.
  ctx.services.take_in(ctx.ws().id);
  return ApiResponse::json(Json{{"synced_at", rfc3339(now)}});
}

// Counts over all conversations at once. Direct ones count as they are, topics only while the
// owner is an active member, and the owner's own messages are left out. IS keeps messages with a
// null actor id in the count, where "=" would lose them.
ApiResponse unread(Context& ctx) {
  const Workspace& ws = ctx.ws();
  auto read = ctx.read_access();
  // Room by room, and only rooms with something past the read mark: each one's unread
  // messages are one range of the (conversation, sequence) index.
  std::int64_t count = read.db
                           .scalar(R"sql(
SELECT COUNT(*) FROM conversations c CROSS JOIN messages m
  ON m.ws = c.ws AND m.conv_id = c.id AND m.seq > c.last_read_seq
WHERE c.ws = ?1 AND c.head_seq > c.last_read_seq AND m.deleted = 0
  AND NOT (m.actor_type = 'human' AND m.actor_id IS ?2)
  AND (c.kind = 'dm' OR EXISTS (
        SELECT 1 FROM topics t CROSS JOIN topic_members p
          ON p.ws = t.ws AND p.topic_id = t.id AND p.member_type = 'human' AND p.member_id = ?2
        WHERE t.ws = c.ws AND t.conv_id = c.id AND p.state = 'active')))sql",
                                   ws.id, ws.owner_id)
                           .value_or(0);
  return unread_answer(count);
}

}  // namespace orvak::runtime::handlers
