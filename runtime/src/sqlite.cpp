#include "sqlite.hpp"

namespace orvak::runtime {

namespace {
[[noreturn]] void fail(sqlite3* db, const char* what) {
  throw DbError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// Each connection's page cache, in KiB: what the runtime holds of the database stays
// this size however large the database grows.
constexpr int kPageCacheKiB = 1024;

void bound_page_cache(Db& db) {
  db.exec("PRAGMA cache_size=-" + std::to_string(kPageCacheKiB));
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
  bound_page_cache(db);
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
  bound_page_cache(db);
  return db;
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

Txn::Txn(Db& db) : db_(db) {
  db_.exec("BEGIN IMMEDIATE");
}

Txn::~Txn() {
  if (!done_) {
    try {
      db_.exec("ROLLBACK");
    } catch (const DbError&) {
      // The transaction may already have been rolled back by SQLite itself.
    }
  }
}

void Txn::commit() {
  db_.exec("COMMIT");
  done_ = true;
}

}  // namespace orvak::runtime
