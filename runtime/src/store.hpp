#pragma once
// The workspace database: one SQLite connection behind one mutex, and one workspace
// per canonical API base, made on first use.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite.hpp"

namespace orvak::runtime {

struct Workspace {
  std::int64_t id = 0;
  std::string api_base;
  std::string owner_id;  // the person who signs in on this computer
};

// Fills a workspace that was just created (demo data); runs inside its transaction.
using WorkspaceFiller = std::function<void(Db&, const Workspace&)>;

// A locked connection to read from, inside one read transaction when it is one of the
// store's readers, so that a read sees one state throughout.
class ReadAccess {
 public:
  ReadAccess(std::unique_lock<std::mutex> lock, Db& db, bool transaction);
  ReadAccess(const ReadAccess&) = delete;
  ReadAccess& operator=(const ReadAccess&) = delete;
  ~ReadAccess();

 private:
  std::unique_lock<std::mutex> lock_;

 public:
  Db& db;

 private:
  bool transaction_;
};

class Store {
 public:
  // Opens the database and creates the schema. Throws DbError when it cannot.
  Store(const std::filesystem::path& path, std::string owner_name, WorkspaceFiller filler = {});

  // Every use of db() happens while this lock is held.
  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }
  Db& db() { return db_; }
  // One of the read-only connections: reads run beside the writer and each other.
  ReadAccess read();
  // The same for a read of one statement, which is a read transaction of its own.
  ReadAccess read_one();
  // Changes whenever any connection, of this process or another, commits to the database:
  // what was read after taking one value holds for as long as it stays.
  std::int64_t version();

  // The workspace of a canonical API base, created (and filled) when missing. Lock held.
  Workspace workspace(std::string_view api_base);
  // The workspace of a canonical API base once made; no lock needed.
  std::optional<Workspace> known_workspace(std::string_view api_base);
  // A workspace by its id. Lock held.
  Workspace workspace_by_id(std::int64_t id);

 private:
  struct Reader {
    explicit Reader(Db db) : db(std::move(db)) {}
    std::mutex mutex;
    Db db;
  };
  static constexpr std::size_t kReaders = 4;
  ReadAccess reader(bool transaction);

  std::mutex mutex_;
  Db db_;
  std::vector<std::unique_ptr<Reader>> readers_;
  Reader watch_;  // only asks for the version, so that every commit counts as another's
  std::atomic<std::size_t> next_reader_{0};
  std::string owner_name_;
  WorkspaceFiller filler_;
  std::mutex known_mutex_;
  std::map<std::string, Workspace, std::less<>> known_;
};

// Creates a workspace row and its owner; used by Store and by tests that seed a
// database before the daemon starts.
Workspace create_workspace(Db& db, std::string_view api_base, std::string_view owner_name);
std::optional<Workspace> find_workspace(Db& db, std::string_view api_base);

}  // namespace orvak::runtime
