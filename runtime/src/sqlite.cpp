#include "sqlite.hpp"

namespace orvak::runtime {

namespace {
[[noreturn]] void fail(sqlite3* db, const char* what) {
  throw DbError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

thread_local CommitWatch* current_watch = nullptr;

// The incoming change wins where the row differs; a row that is missing here, or a
// change that breaks a constraint of this copy, is skipped.
int on_conflict(void*, int kind, sqlite3_changeset_iter*) {
  if (kind == SQLITE_CHANGESET_DATA || kind == SQLITE_CHANGESET_CONFLICT) {
    return SQLITE_CHANGESET_REPLACE;
  }
  return SQLITE_CHANGESET_OMIT;
}
}  // namespace

Stmt::Stmt(sqlite3* db, std::string_view sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
      SQLITE_OK) {
    fail(db, "prepare");
  }
}

class StmtCache {
 public:
  // Distinct texts kept at most; texts are fixed in the code, so this is a safety net.
  static constexpr std::size_t kMaxTexts = 512;

  ~StmtCache() {
    for (auto& [text, idle] : idle_) {
      for (sqlite3_stmt* stmt : idle) sqlite3_finalize(stmt);
    }
  }
  // The idle statements of one text; null when no more texts are kept.
  std::vector<sqlite3_stmt*>* slot(std::string_view sql) {
    auto it = idle_.find(std::string(sql));
    if (it != idle_.end()) return &it->second;
    if (idle_.size() >= kMaxTexts) return nullptr;
    return &idle_[std::string(sql)];
  }

 private:
  // Node-based: a slot's address stays valid while others are added.
  std::unordered_map<std::string, std::vector<sqlite3_stmt*>> idle_;
};

Stmt::~Stmt() {
  if (!stmt_) return;
  if (cache_) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    cache_->push_back(stmt_);
  } else {
    sqlite3_finalize(stmt_);
  }
}

Stmt& Stmt::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

Stmt& Stmt::bind(int index, std::string_view value) {
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK) {
    fail(db_, "bind");
  }
  return *this;
}

Stmt& Stmt::bind(int index, std::nullptr_t) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail(db_, "bind");
  return *this;
}

bool Stmt::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fail(db_, "step");
}

void Stmt::run() {
  while (step()) {
  }
}

bool Stmt::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Stmt::int64(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

std::string Stmt::text(int column) const {
  const unsigned char* data = sqlite3_column_text(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (!data) return {};
  return std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size));
}

std::optional<std::string> Stmt::opt_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

std::optional<std::int64_t> Stmt::opt_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return int64(column);
}

Db Db::open(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) fail(raw, "open");
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 10000);
  db.exec("PRAGMA journal_mode=WAL");
  db.exec("PRAGMA synchronous=FULL");
  db.exec("PRAGMA foreign_keys=ON");
  return db;
}

Db Db::open_reader(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Db db(raw);
  if (rc != SQLITE_OK) fail(raw, "open");
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 10000);
  return db;
}

Db Db::copy_of(Db& source) {
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
  Db copy(raw);
  if (rc != SQLITE_OK) fail(raw, "open");
  sqlite3_extended_result_codes(raw, 1);
  // An in-memory target takes the source's pages only at the same page size.
  auto page_size = source.scalar("PRAGMA page_size");
  if (page_size) copy.exec("PRAGMA page_size=" + std::to_string(*page_size));
  sqlite3_backup* backup = sqlite3_backup_init(raw, "main", source.db_, "main");
  if (!backup) fail(raw, "backup");
  rc = sqlite3_backup_step(backup, -1);
  sqlite3_backup_finish(backup);
  if (rc != SQLITE_DONE) fail(raw, "backup");
  return copy;
}

std::size_t Db::bytes() {
  auto pages = scalar("PRAGMA page_count").value_or(0);
  auto size = scalar("PRAGMA page_size").value_or(0);
  return static_cast<std::size_t>(pages * size);
}

void Db::apply_changeset(std::string_view changeset) {
  if (changeset.empty()) return;
  int rc =
      sqlite3changeset_apply(db_, static_cast<int>(changeset.size()),
                             const_cast<char*>(changeset.data()), nullptr, on_conflict, nullptr);
  if (rc != SQLITE_OK) fail(db_, "apply changeset");
}

Db::Db(sqlite3* db) : db_(db), statements_(std::make_unique<StmtCache>()) {}

Db::Db(Db&& other) noexcept : db_(other.db_), statements_(std::move(other.statements_)) {
  other.db_ = nullptr;
}

Db::~Db() {
  statements_.reset();
  if (db_) sqlite3_close_v2(db_);
}

Stmt Db::prepare(std::string_view sql) {
  auto* slot = statements_->slot(sql);
  if (slot && !slot->empty()) {
    sqlite3_stmt* stmt = slot->back();
    slot->pop_back();
    return Stmt(db_, stmt, slot);
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                         slot ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr) != SQLITE_OK) {
    fail(db_, "prepare");
  }
  return Stmt(db_, stmt, slot);
}

void Db::exec(std::string_view sql) {
  std::string text(sql);
  char* message = nullptr;
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    std::string what = message ? message : "exec";
    sqlite3_free(message);
    throw DbError("exec: " + what);
  }
}

std::int64_t Db::changes() const {
  return sqlite3_changes64(db_);
}

CommitWatch::CommitWatch(Db& db, Sink sink)
    : db_(&db), sink_(std::move(sink)), outer_(current_watch) {
  current_watch = this;
}

CommitWatch::~CommitWatch() {
  current_watch = outer_;
}

Txn::Txn(Db& db) : db_(db) {
  db_.exec("BEGIN IMMEDIATE");
  for (CommitWatch* w = current_watch; w; w = w->outer_) {
    if (w->db_ != &db) continue;
    watch_ = w;
    if (sqlite3session_create(db.db_, "main", &session_) != SQLITE_OK ||
        sqlite3session_attach(session_, nullptr) != SQLITE_OK) {
      if (session_) sqlite3session_delete(session_);
      session_ = nullptr;
      db_.exec("ROLLBACK");
      fail(db.db_, "session");
    }
    break;
  }
}

Txn::~Txn() {
  if (session_) sqlite3session_delete(session_);
  if (!done_) {
    try {
      db_.exec("ROLLBACK");
    } catch (const DbError&) {
      // The transaction may already have been rolled back by SQLite itself.
    }
  }
}

void Txn::commit() {
  std::string changes;
  if (session_) {
    int size = 0;
    void* data = nullptr;
    if (sqlite3session_changeset(session_, &size, &data) != SQLITE_OK) fail(db_.db_, "changeset");
    changes.assign(static_cast<const char*>(data), static_cast<std::size_t>(size));
    sqlite3_free(data);
  }
  db_.exec("COMMIT");
  done_ = true;
  if (watch_ && !changes.empty()) watch_->sink_(changes);
}

}  // namespace orvak::runtime
