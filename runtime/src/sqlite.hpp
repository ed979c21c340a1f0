#pragma once
// A thin RAII layer over SQLite: statements with bound parameters only, and
// transactions that roll back unless committed.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvak::runtime {

// Any SQLite failure; the router answers it with 500 and never shows its text.
class DbError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Prepared statements of one connection kept for reuse, by their SQL text.
class StmtCache;

class Stmt {
 public:
  Stmt(sqlite3* db, std::string_view sql);
  Stmt(Stmt&& other) noexcept : db_(other.db_), stmt_(other.stmt_), cache_(other.cache_) {
    other.stmt_ = nullptr;
  }
  Stmt& operator=(Stmt&&) = delete;
  // Reset and handed back to its cache, or finalized.
  ~Stmt();

  Stmt& bind(int index, std::int64_t value);
  Stmt& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Stmt& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value)); }
  Stmt& bind(int index, std::string_view value);
  Stmt& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Stmt& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Stmt& bind(int index, std::nullptr_t);
  template <class T>
  Stmt& bind(int index, const std::optional<T>& value) {
    if (value) return bind(index, *value);
    return bind(index, nullptr);
  }

  template <class... Args>
  Stmt& bind_all(const Args&... args) {
    int index = 0;
    (bind(++index, args), ...);
    return *this;
  }

  // True while a row is available; false when done.
  bool step();
  // Runs a statement that returns no rows.
  void run();

  bool is_null(int column) const;
  std::int64_t int64(int column) const;
  std::string text(int column) const;
  std::optional<std::string> opt_text(int column) const;
  std::optional<std::int64_t> opt_int64(int column) const;

 private:
  friend class Db;
  Stmt(sqlite3* db, sqlite3_stmt* stmt, std::vector<sqlite3_stmt*>* cache)
      : db_(db), stmt_(stmt), cache_(cache) {}

  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::vector<sqlite3_stmt*>* cache_ = nullptr;  // idle statements of the same text
};

class Db {
 public:
  // Opens (creating when missing) with WAL, full synchronisation and foreign keys on.
  static Db open(const std::filesystem::path& path);
  // A read-only connection to a database that another connection opened in WAL mode.
  static Db open_reader(const std::filesystem::path& path);
  Db(Db&& other) noexcept;
  Db& operator=(Db&&) = delete;
  ~Db();

  void exec(std::string_view sql);
  // A statement prepared once per text and connection, then reused.
  Stmt prepare(std::string_view sql);
  template <class... Args>
  Stmt query(std::string_view sql, const Args&... args) {
    Stmt stmt = prepare(sql);
    stmt.bind_all(args...);
    return stmt;
  }
  template <class... Args>
  void run(std::string_view sql, const Args&... args) {
    query(sql, args...).run();
  }
  // The first column of the first row, or none.
  template <class... Args>
  std::optional<std::int64_t> scalar(std::string_view sql, const Args&... args) {
    Stmt stmt = query(sql, args...);
    if (!stmt.step() || stmt.is_null(0)) return std::nullopt;
    return stmt.int64(0);
  }
  std::int64_t changes() const;

 private:
  explicit Db(sqlite3* db);
  sqlite3* db_ = nullptr;
  std::unique_ptr<StmtCache> statements_;
};

// BEGIN IMMEDIATE on construction; ROLLBACK on destruction unless committed.
class Txn {
 public:
  explicit Txn(Db& db);
  Txn(const Txn&) = delete;
  Txn& operator=(const Txn&) = delete;
  ~Txn();
  void commit();

 private:
  Db& db_;
  bool done_ = false;
};

}  // namespace orvak::runtime
