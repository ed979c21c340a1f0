// The agents that run on this computer: their settings, hiding and removing them, and
// their access to their working directory.

#include <charconv>
#include <cstdint>

#include "agent_settings.hpp"
#include "clock.hpp"
#include "handlers.hpp"
#include "ids.hpp"
#include "log.hpp"

namespace orvak::runtime::handlers {

namespace {

// One agent's row as owned_agent reads it inside the caller's transaction. The settings member is
// JSON null when the column is NULL or does not parse, so code must not index into it without
// checking its type.
struct AgentState {
  bool managed = false;
  bool revoked = false;
  bool expired = false;
  Json settings;
};

// Loads the agent for each handler here that changes one. A malformed id, an unknown one, another
// owner's agent and a removed one all end in the same not_found, so the answer does not tell them
// apart. Revoked and expired agents are still returned, and each caller decides what they may do.
AgentState owned_agent(Db& db, const Workspace& ws, const std::string& id) {
  if (!is_id(id, "agtc")) throw not_found();
  auto s = db.query(
      "SELECT managed, revoked_at, expires_at, settings FROM agents "
      "WHERE ws = ? AND id = ? AND owner_id = ? AND removed = 0",
      ws.id, id, ws.owner_id);
  if (!s.step()) throw not_found();
  AgentState state;
  state.managed = s.int64(0) != 0;
  state.revoked = !s.is_null(1);
  // A NULL expires_at means no expiry. The bound is inclusive: an agent whose expires_at equals
  // the current millisecond is already expired, which matches the strict "expires_at > ?" in
  // workspace_map.
  state.expired = !s.is_null(2) && s.int64(2) <= now_ms();
  auto parsed = read_json(s.opt_text(3).value_or("null"));
  state.settings = parsed.ok() ? parsed.value() : Json(nullptr);
  return state;
}

// Maps agent id to settings. A row whose settings do not parse or are not an object is left out
// instead of failing the whole answer, so a managed agent can be absent from the map.
Json settings_map(Db& db, const Workspace& ws) {
  Json out = Json::object();
  auto s = db.query(
      "SELECT id, settings FROM agents WHERE ws = ? AND owner_id = ? AND managed = 1 AND "
      "removed = 0 ORDER BY rid",
      ws.id, ws.owner_id);
  while (s.step()) {
    auto parsed = read_json(s.opt_text(1).value_or("null"));
    if (parsed.ok() && parsed.value().is_object()) out[s.text(0)] = parsed.value();
  }
  return out;
}

// Does not ask for managed = 1, so it can hold ids that settings_map lacks.
Json hidden_list(Db& db, const Workspace& ws) {
  Json out = Json::array();
  auto s = db.query(
      "SELECT id FROM agents WHERE ws = ? AND owner_id = ? AND hidden = 1 AND removed = 0 "
      "ORDER BY rid",
      ws.id, ws.owner_id);
  while (s.step()) out.push_back(s.text(0));
  return out;
}

// The join takes ownership, revocation and expiry from the agent's row. Because expiry is compared
// with the current time, an entry can drop out between two calls without any write to the
// database.
Json workspace_map(Db& db, const Workspace& ws) {
  Json out = Json::object();
  auto s = db.query(
      "SELECT w.agent_id, w.alias, w.device_id, w.path, w.mode, w.access, w.harness, w.revision, "
      "w.available, w.capability FROM agent_workspaces w "
      "JOIN agents a ON a.ws = w.ws AND a.id = w.agent_id "
      "WHERE w.ws = ? AND a.owner_id = ? AND a.managed = 1 AND a.removed = 0 AND "
      "a.revoked_at IS NULL AND (a.expires_at IS NULL OR a.expires_at > ?) ORDER BY w.rid",
      ws.id, ws.owner_id, now_ms());
  while (s.step()) {
    // The revision goes out as its stored text. It can be any unsigned 64-bit value, and a JSON
    // reader that keeps numbers as doubles would lose digits above 2^53.
    out[s.text(0)] =
        Json{{"alias", s.text(1)},    {"deviceId", s.text(2)},        {"path", s.text(3)},
             {"mode", s.text(4)},     {"access", s.text(5)},          {"harness", s.text(6)},
             {"revision", s.text(7)}, {"available", s.int64(8) != 0}, {"capability", s.text(9)}};
  }
  return out;
}

// Accepts 1 to 40 characters that start with a lowercase letter: "api-2" passes, while "2api",
// "Api" and "my api" do not.
bool valid_alias(const std::string& alias) {
  if (alias.empty() || alias.size() > 40 || alias[0] < 'a' || alias[0] > 'z') return false;
  for (char c : alias) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// One read access covers all three parts, so the maps and the list are read under the same access
// and not in separate steps.
ApiResponse inspector(Context& ctx) {
  auto read = ctx.read_access();
  Db& db = read.db;
  return ApiResponse::json(Json{{"settings", settings_map(db, ctx.ws())},
                                {"hidden", hidden_list(db, ctx.ws())},
                                {"workspaces", workspace_map(db, ctx.ws())}});
}

ApiResponse agent_settings(Context& ctx) {
  auto read = ctx.read_access();
  Db& db = read.db;
  return ApiResponse::json(
      Json{{"settings", settings_map(db, ctx.ws())}, {"hidden", hidden_list(db, ctx.ws())}});
}

// Replaces the settings only if the client saw the current ones: the body is the new settings plus
// "expected", the settings the client started from. Both are validated before the lock is taken,
// so an invalid request never holds up the store.
ApiResponse save_agent(Context& ctx) {
  Json body = ctx.body_object();
  auto expected_it = body.find("expected");
  if (expected_it == body.end()) throw bad_request();
  auto expected = checked_agent_settings(*expected_it);
  // The member "expected" is taken out of the copy, so that only the proposed settings go through
  // the check and into the database.
  Json proposed = body;
  proposed.erase("expected");
  auto settings = checked_agent_settings(proposed);
  if (!settings || !expected) throw bad_request("invalid_settings");

  auto lock = ctx.services.store().lock();
  Db& db = ctx.services.store().db();
  Txn txn(db);
  AgentState agent = owned_agent(db, ctx.ws(), ctx.param(0));
  if (!agent.managed) throw ApiError(403, "agent_not_managed");
  if (agent.revoked) throw ApiError(410, "agent_revoked");
  // Compares with the row read in this same transaction. If two windows start from the same
  // settings and both save a change, the second finds the first one's result here and gets a
  // conflict instead of overwriting it.
  if (agent.settings != *expected) throw conflict("settings_changed");
  // The name is written to its own column as well, because list_connections reads it from there
  // and not from the settings. Both must change together.
  db.run("UPDATE agents SET settings = ?, name = ? WHERE ws = ? AND id = ?", write_json(*settings),
         (*settings)["name"].get<std::string>(), ctx.ws().id, ctx.param(0));
  txn.commit();
  return ApiResponse::json(*settings);
}

// Only a revoked agent can be hidden. Hiding it again sets the same flag and answers the same way.
ApiResponse hide_agent(Context& ctx) {
  auto lock = ctx.services.store().lock();
  Db& db = ctx.services.store().db();
  Txn txn(db);
  AgentState agent = owned_agent(db, ctx.ws(), ctx.param(0));
  if (!agent.revoked) throw conflict("agent_not_revoked");
  db.run("UPDATE agents SET hidden = 1 WHERE ws = ? AND id = ?", ctx.ws().id, ctx.param(0));
  txn.commit();
  return ApiResponse::no_content();
}

// Works in two steps over two calls: the first revokes an active agent, the next removes the
// revoked one. A further call gets not_found, since owned_agent skips removed rows. A client must
// therefore not repeat the request blindly after a lost answer.
ApiResponse remove_agent(Context& ctx) {
  auto lock = ctx.services.store().lock();
  Db& db = ctx.services.store().db();
  Txn txn(db);
  AgentState agent = owned_agent(db, ctx.ws(), ctx.param(0));
  const std::string& id = ctx.param(0);
  if (!agent.revoked) {
    // An active credential is revoked first; its record stays until removed.
    db.run("UPDATE agents SET revoked_at = ?, status = 'offline' WHERE ws = ? AND id = ?", now_ms(),
           ctx.ws().id, id);
    log_info("agent credential revoked");
  } else {
    // The agent's row stays, marked as removed, and the queries here filter it out. Its workspaces
    // and preparations are really deleted, in the same transaction as the mark.
    db.run("UPDATE agents SET removed = 1 WHERE ws = ? AND id = ?", ctx.ws().id, id);
    db.run("DELETE FROM agent_workspaces WHERE ws = ? AND agent_id = ?", ctx.ws().id, id);
    db.run("DELETE FROM preparations WHERE ws = ? AND agent_id = ?", ctx.ws().id, id);
  }
  txn.commit();
  return ApiResponse::no_content();
}

// Changes what an agent may do in its working directory. The shape of the request is checked
// before the lock; the agent, the revision and the capability are checked under it, so they cannot
// change before the update.
ApiResponse workspace_access(Context& ctx) {
  Json body = ctx.body_object();
  std::string mode = required_string(body, "mode");
  auto options = body.find("options");
  if (options == body.end() || !options->is_object()) throw bad_request();
  std::string alias = required_string(*options, "id");
  std::string agent_id = required_string(*options, "connectionId");
  auto expected_it = options->find("expectedRevision");
  if (expected_it == options->end()) throw bad_request();
  auto expected = json_uint64(*expected_it);
  if (!expected) throw bad_request();
  if (mode != "read-only" && mode != "workspace-read" && mode != "workspace-full") {
    throw bad_request();
  }
  if (!valid_alias(alias) || !is_id(agent_id, "agtc")) throw bad_request();

  auto lock = ctx.services.store().lock();
  Db& db = ctx.services.store().db();
  Txn txn(db);
  AgentState agent = owned_agent(db, ctx.ws(), agent_id);
  // An expired credential is refused like a revoked one here, although save_agent checks only for
  // revocation.
  if (agent.revoked || agent.expired) throw ApiError(403, "agent_revoked");
  if (!agent.managed) throw ApiError(403, "agent_not_managed");
  auto s = db.query(
      "SELECT path, access, harness, revision, available, capability FROM agent_workspaces "
      "WHERE ws = ? AND agent_id = ? AND alias = ?",
      ctx.ws().id, agent_id, alias);
  if (!s.step()) throw not_found();
  std::string path = s.text(0);
  std::string access = s.text(1);
  std::string harness = s.text(2);
  std::string revision_text = s.text(3);
  bool available = s.int64(4) != 0;
  std::string capability = s.text(5);

  std::uint64_t revision = 0;
  std::from_chars(revision_text.data(), revision_text.data() + revision_text.size(), revision);
  if (revision != *expected) throw conflict("workspace_changed");
  // Read-only can be granted for any workspace. Reading needs some capability and an absolute
  // path; full access also needs the capability "full" and the harness "brenlo". With capability
  // "full", path "/work/app" and another harness, "workspace-read" is granted and "workspace-full"
  // is not.
  bool grantable =
      mode == "read-only" ||
      (mode == "workspace-read" && capability != "none" && !path.empty() && path[0] == '/') ||
      (mode == "workspace-full" && capability == "full" && harness == "brenlo" && !path.empty() &&
       path[0] == '/');
  // Access can be taken back to read-only even while the directory is unavailable. For the other
  // modes this conflict is reported ahead of an unsupported one.
  if (mode != "read-only" && !available) throw conflict("agent_worktree_unavailable");
  if (!grantable) throw ApiError(422, "access_not_supported");
  // Asking for the mode already in force writes nothing and keeps the revision, so the number the
  // client holds stays valid.
  if (mode != access) {
    // Adding one to the largest value would wrap to 0 and make an old revision look current again.
    if (revision == UINT64_MAX) throw conflict("workspace_changed");
    db.run("UPDATE agent_workspaces SET access = ?, revision = ? WHERE ws = ? AND agent_id = ?",
           mode, std::to_string(revision + 1), ctx.ws().id, agent_id);
    log_info("workspace access of an agent changed to ", mode);
  }
  txn.commit();
  return ApiResponse::json(Json{{"id", alias}, {"workspace_access", mode}});
}

}  // namespace orvak::runtime::handlers
