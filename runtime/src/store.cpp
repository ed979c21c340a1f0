#include "store.hpp"

#include "clock.hpp"
#include "ids.hpp"
#include "schema.hpp"

namespace orvak::runtime {

Workspace create_workspace(Db& db, std::string_view api_base, std::string_view owner_name) {
  std::int64_t now = now_ms();
  std::string owner = new_id("usr");
  db.run("INSERT INTO workspaces(api_base, owner_id, created_at) VALUES (?, ?, ?)", api_base, owner,
         now);
  Workspace ws{*db.scalar("SELECT id FROM workspaces WHERE api_base = ?", api_base),
               std::string(api_base), owner};
  db.run(
      "INSERT INTO users(ws, id, display_name, status, created_at) VALUES (?, ?, ?, 'online', ?)",
      ws.id, owner, owner_name, now);
  return ws;
}

std::optional<Workspace> find_workspace(Db& db, std::string_view api_base) {
  auto stmt = db.query("SELECT id, owner_id FROM workspaces WHERE api_base = ?", api_base);
  if (!stmt.step()) return std::nullopt;
  return Workspace{stmt.int64(0), std::string(api_base), stmt.text(1)};
}

ReadAccess::ReadAccess(std::unique_lock<std::mutex> lock, Db& db, bool transaction)
    : lock_(std::move(lock)), db(db), transaction_(transaction) {
  if (transaction_) db.run("BEGIN");
}

ReadAccess::~ReadAccess() {
  if (!transaction_) return;
  try {
    db.run("COMMIT");
  } catch (const DbError&) {
    // Nothing was written; the read transaction ends with the failed statement.
  }
}

Store::Store(const std::filesystem::path& path, std::string owner_name, WorkspaceFiller filler)
    : db_(Db::open(path)),
      watch_(Db::open_reader(path)),
      owner_name_(std::move(owner_name)),
      filler_(std::move(filler)) {
  ensure_schema(db_);
  for (std::size_t i = 0; i < kReaders; ++i) {
    readers_.push_back(std::make_unique<Reader>(Db::open_reader(path)));
  }
}

ReadAccess Store::read() {
  return reader(true);
}

ReadAccess Store::read_one() {
  return reader(false);
}

std::int64_t Store::version() {
  std::lock_guard<std::mutex> lock(watch_.mutex);
  return watch_.db.scalar("PRAGMA data_version").value_or(0);
}

ReadAccess Store::reader(bool transaction) {
  // A free reader if there is one, else wait for the next in turn.
  std::size_t first = next_reader_.fetch_add(1, std::memory_order_relaxed);
  for (std::size_t i = 0; i < readers_.size(); ++i) {
    Reader& one = *readers_[(first + i) % readers_.size()];
    std::unique_lock<std::mutex> lock(one.mutex, std::try_to_lock);
    if (lock.owns_lock()) return ReadAccess(std::move(lock), one.db, transaction);
  }
  Reader& one = *readers_[first % readers_.size()];
  return ReadAccess(std::unique_lock<std::mutex>(one.mutex), one.db, transaction);
}

Workspace Store::workspace(std::string_view api_base) {
  if (auto known = known_workspace(api_base)) return *known;
  Txn txn(db_);
  auto found = find_workspace(db_, api_base);
  if (!found) found = create_workspace(db_, api_base, owner_name_);
  // An empty workspace (only its owner) is filled too, so that --demo also serves a
  // database that was made without it.
  bool empty = db_.scalar("SELECT COUNT(*) FROM users WHERE ws = ?", found->id) == 1 &&
               db_.scalar("SELECT COUNT(*) FROM conversations WHERE ws = ?", found->id) == 0 &&
               db_.scalar("SELECT COUNT(*) FROM agents WHERE ws = ?", found->id) == 0;
  if (filler_ && empty) filler_(db_, *found);
  txn.commit();
  std::lock_guard<std::mutex> known(known_mutex_);
  known_.emplace(std::string(api_base), *found);
  return *found;
}

std::optional<Workspace> Store::known_workspace(std::string_view api_base) {
  std::lock_guard<std::mutex> lock(known_mutex_);
  if (auto it = known_.find(api_base); it != known_.end()) return it->second;
  return std::nullopt;
}

Workspace Store::workspace_by_id(std::int64_t id) {
  auto stmt = db_.query("SELECT api_base, owner_id FROM workspaces WHERE id = ?", id);
  if (!stmt.step()) throw DbError("unknown workspace");
  return Workspace{id, stmt.text(0), stmt.text(1)};
}

}  // namespace orvak::runtime
