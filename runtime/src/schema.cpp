/*
 * Holds the tables of the workspace store as one SQL script and brings a database up to it when
 * asked. ensure_schema reads the version number kept in the database file, refuses a higher one,
 * then runs the script and stamps its own number in one transaction. The script only adds what is
 * missing, so running it on each start leaves existing rows alone. Nearly all tables carry a ws
 * column that ties a row to its workspace, and text ids are unique within a workspace rather than
 * across the database.
 */
#include "schema.hpp"

namespace orvak::runtime {

namespace {

// The number stamped into the database and compared on the next run. A change to a column, CHECK
// or UNIQUE inside a CREATE TABLE IF NOT EXISTS reaches new databases only, because SQLite skips
// the whole statement when the table exists. Raising this number alone does not alter old tables
// either: a lower stored version takes the same path as an equal one.
constexpr std::int64_t kSchemaVersion = 1;

// Times are milliseconds since the epoch (UTC). Every listed table has an integer
// row id that orders its pages, so a page boundary never moves while rows change.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS workspaces(
  id INTEGER PRIMARY KEY,
  api_base TEXT NOT NULL UNIQUE,
  owner_id TEXT NOT NULL,
  created_at INTEGER NOT NULL);

CREATE TABLE IF NOT EXISTS users(
  rid INTEGER PRIMARY KEY,
  ws INTEGER NOT NULL REFERENCES workspaces(id),
  id TEXT NOT NULL,
  display_name TEXT NOT NULL,
  avatar_url TEXT,
  status TEXT NOT NULL DEFAULT 'offline',
  friendship TEXT CHECK (friendship IN ('friends', 'incoming', 'outgoing')),
  friendship_at INTEGER,
  created_at INTEGER NOT NULL,
  UNIQUE(ws, id));

CREATE TABLE IF NOT EXISTS devices(
  rid INTEGER PRIMARY KEY,
  ws INTEGER NOT NULL REFERENCES workspaces(id),
  id TEXT NOT NULL,
  name TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'offline',
  platform TEXT NOT NULL DEFAULT 'linux',
  UNIQUE(ws, id));

CREATE TABLE IF NOT EXISTS agents(
  rid INTEGER PRIMARY KEY,
  ws INTEGER NOT NULL REFERENCES workspaces(id),
  id TEXT NOT NULL,
  owner_id TEXT NOT NULL,
  name TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  device_id TEXT,
  status TEXT NOT NULL DEFAULT 'offline',
  managed INTEGER NOT NULL DEFAULT 0,
  settings TEXT,
  created_at INTEGER NOT NULL,
  expires_at INTEGER,
  revoked_at INTEGER,
  hidden INTEGER NOT NULL DEFAULT 0,
  removed INTEGER NOT NULL DEFAULT 0,
  UNIQUE(ws, id));

CREATE TABLE IF NOT EXISTS agent_workspaces(
  rid INTEGER PRIMARY KEY,
  ws INTEGER NOT NULL REFERENCES workspaces(id),
  agent_id TEXT NOT NULL,
  alias TEXT NOT NULL,
  device_id TEXT NOT NULL,
  path TEXT NOT NULL,
  mode TEXT NOT NULL CHECK (mode IN ('project', 'standalone')),
  access TEXT NOT NULL CHECK (access IN ('read-only', 'workspace-read', 'workspace-full')),
  harness TEXT NOT NULL CHECK (harness IN ('brenlo', 'codex')),
  revision TEXT NOT NULL DEFAULT '1',
  available INTEGER NOT NULL DEFAULT 1,
  capability TEXT NOT NULL CHECK (capability IN ('full', 'read', 'none')),
  UNIQUE(ws, agent_id));

CREATE TABLE IF NOT EXISTS conversations(
  rid INTEGER PRIMARY KEY,
  ws INTEGER NOT NULL REFERENCES workspaces(id),
  id TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('topic', 'dm')),
  head_seq INTEGER NOT NULL DEFAULT 0,
  last_read_seq INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  last_message_at INTEGER,
  UNIQUE(ws, id));

CREATE TABLE IF NOT EXISTS topics(
  rid INTEGER PRIMARY KEY,
  ws INTEGER NOT NULL REFERENCES workspaces(id),
  id TEXT NOT NULL,
  conv_id TEXT NOT NULL,
  title TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  visibility TEXT NOT NULL CHECK (visibility IN ('public', 'private', 'unlisted')),
  state TEXT NOT NULL DEFAULT 'open',
  type TEXT NOT NULL DEFAULT 'discussion',
  owner_id TEXT NOT NULL,
  github_linked INTEGER NOT NULL DEFAULT 0,
  github_writes INTEGER NOT NULL DEFAULT 0,
  deletion_revision INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  UNIQUE(ws, id));
CREATE INDEX IF NOT EXISTS topics_by_conversation ON topics(ws, conv_id);

CREATE TABLE IF NOT EXISTS topic_members(
  ws INTEGER NOT NULL REFERENCES workspaces(id),
  topic_id TEXT NOT NULL,
  member_type TEXT NOT NULL CHECK (member_type IN ('human', 'agent')),
  member_id TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'active',
  updated_at INTEGER NOT NULL,
  PRIMARY KEY(ws, topic_id, member_type, member_id));

CREATE TABLE IF NOT EXISTS dms(
  rid INTEGER PRIMARY KEY,
  ws INTEGER NOT NULL REFERENCES workspaces(id),
  conv_id TEXT NOT NULL,
  other_user_id TEXT,
  other_agent_id TEXT,
  is_system INTEGER NOT NULL DEFAULT 0,
  membership_since INTEGER NOT NULL,
  cleared_through INTEGER NOT NULL DEFAULT 0,
  UNIQUE(ws, conv_id));

CREATE TABLE IF NOT EXISTS messages(
  rid INTEGER PRIMARY KEY,
  ws INTEGER NOT NULL REFERENCES workspaces(id),
  id TEXT NOT NULL,
  conv_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  actor_type TEXT NOT NULL CHECK (actor_type IN ('human', 'agent', 'system')),
  actor_id TEXT,
  actor_name TEXT NOT NULL,
  text TEXT,
  title TEXT,
  reply_to TEXT,
  root_id TEXT,
  is_quote INTEGER NOT NULL DEFAULT 0,
  request_type TEXT,
  request_id TEXT,
  answered_by TEXT,
  attachments TEXT,
  deleted INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  UNIQUE(ws, id),
  UNIQUE(ws, conv_id, seq));
CREATE INDEX IF NOT EXISTS messages_by_request ON messages(ws, request_id, answered_by);
CREATE INDEX IF NOT EXISTS deleted_messages ON messages(ws, conv_id) WHERE deleted = 1;

CREATE TABLE IF NOT EXISTS idempotency(
  ws INTEGER NOT NULL REFERENCES workspaces(id),
  actor_id TEXT NOT NULL,
  key TEXT NOT NULL,
  fingerprint TEXT NOT NULL,
  status INTEGER NOT NULL,
  body TEXT NOT NULL,
  message_id TEXT,
  conv_id TEXT,
  created_at INTEGER NOT NULL,
  PRIMARY KEY(ws, actor_id, key));

CREATE TABLE IF NOT EXISTS preparations(
  ws INTEGER NOT NULL REFERENCES workspaces(id),
  conv_id TEXT NOT NULL,
  message_id TEXT NOT NULL,
  agent_id TEXT NOT NULL,
  expires_at INTEGER,
  PRIMARY KEY(ws, conv_id, message_id, agent_id));

CREATE TABLE IF NOT EXISTS device_grants(
  rid INTEGER PRIMARY KEY,
  ws INTEGER NOT NULL REFERENCES workspaces(id),
  device_code_hash TEXT NOT NULL UNIQUE,
  user_code_hash TEXT NOT NULL UNIQUE,
  state TEXT NOT NULL CHECK (state IN ('pending', 'approved', 'denied', 'done')),
  interval_s INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  last_poll_at INTEGER,
  user_id TEXT);

CREATE TABLE IF NOT EXISTS tokens(
  hash TEXT PRIMARY KEY,
  ws INTEGER NOT NULL REFERENCES workspaces(id),
  user_id TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  revoked_at INTEGER);

CREATE TABLE IF NOT EXISTS local_model(
  id INTEGER PRIMARY KEY CHECK (id = 1),
  default_model TEXT,
  manual_format TEXT,
  manual_base_url TEXT,
  manual_key TEXT,
  version INTEGER NOT NULL DEFAULT 0,
  check_fingerprint TEXT,
  check_status TEXT);
INSERT OR IGNORE INTO local_model(id) VALUES (1);
)sql";

}  // namespace

// Works the same on an empty, a partly filled and a current database. With kSchemaVersion at 1, a
// stored 0 creates the tables and stamps 1, a stored 1 runs the script again without changing
// rows, and a stored 2 throws. Code that reads or writes these tables has to run after it.
void ensure_schema(Db& db) {
  // SQLite reports user_version as 0 for a database that never set it, so a new file and a missing
  // result both count as version 0.
  auto version = db.scalar("PRAGMA user_version").value_or(0);
  // The check stands before the transaction and the script, so a database from a newer runtime
  // gets no tables added and keeps its higher number.
  if (version > kSchemaVersion) {
    throw DbError("the database was written by a newer runtime");
  }
  Txn txn(db);
  // The order inside the script matters where an index or the local_model row needs its table
  // first. local_model can hold a single row, since its CHECK allows only id 1, and INSERT OR
  // IGNORE creates that row once and later leaves its stored settings as they are. Links such as
  // topics.conv_id or agents.device_id are plain text without a declared reference, so the code
  // that writes them has to keep them valid.
  db.exec(kSchema);
  db.exec("PRAGMA user_version=" + std::to_string(kSchemaVersion));
  // Comes last so that the tables and the version number become permanent together, and no
  // committed database carries the number without its tables.
  txn.commit();
}

}  // namespace orvak::runtime
