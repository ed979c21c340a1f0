#pragma once
// The workspace database: one SQLite connection behind one mutex, and one workspace
// per canonical API base, made on first use.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "sqlite.hpp"

namespace orvak::runtime {

struct Workspace {
  std::int64_t id = 0;
  std::string api_base;
  std::string owner_id;  // the person who signs in on this computer
};

// Fills a workspace that was just created (demo data); runs inside its transaction.
using WorkspaceFiller = std::function<void(Db&, const Workspace&)>;

class Store {
 public:
  // Opens the database and creates the schema. Throws DbError when it cannot.
  Store(const std::filesystem::path& path, std::string owner_name, WorkspaceFiller filler = {});

  // Every use of db() happens while this lock is held.
  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }
  Db& db() { return db_; }

  // The workspace of a canonical API base, created (and filled) when missing. Lock held.
  Workspace workspace(std::string_view api_base);
  // A workspace by its id. Lock held.
  Workspace workspace_by_id(std::int64_t id);

 private:
  std::mutex mutex_;
  Db db_;
  std::string owner_name_;
  WorkspaceFiller filler_;
  std::map<std::string, Workspace, std::less<>> known_;
};

// Creates a workspace row and its owner; used by Store and by tests that seed a
// database before the daemon starts.
Workspace create_workspace(Db& db, std::string_view api_base, std::string_view owner_name);
std::optional<Workspace> find_workspace(Db& db, std::string_view api_base);

}  // namespace orvak::runtime
