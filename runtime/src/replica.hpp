#pragma once
// Each caller's local replica of the workspace, for local reads ("x-orvak-local-read:
// snapshot"): an in-memory copy of the database taken at the caller's last sync (or
// its first live read), with every write the caller has made through this runtime
// since applied to it. Others' changes reach it with the next sync.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bounded_lru.hpp"
#include "sqlite.hpp"

namespace orvak::runtime {

class Replica {
 public:
  explicit Replica(Db db) : db_(std::move(db)) {}
  // Every use of db() happens while this lock is held.
  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }
  Db& db() { return db_; }

  // The unread count worked out from this copy, kept until a change is applied to it
  // (the program asks for it on every refresh). Under the lock too.
  std::optional<std::int64_t> unread_count;

 private:
  std::mutex mutex_;
  Db db_;
};

class Replicas {
 public:
  static constexpr std::size_t kDefaultMaxEntries = 32;
  static constexpr std::size_t kDefaultMaxBytes = 256u << 20;

  explicit Replicas(std::size_t max_entries = kDefaultMaxEntries,
                    std::size_t max_bytes = kDefaultMaxBytes)
      : replicas_(max_entries, max_bytes) {}

  // One caller: a token in a workspace.
  static std::string caller(std::int64_t ws, std::string_view token_hash);

  // The caller's replica; null when it holds nothing yet (or was evicted).
  std::shared_ptr<Replica> find(const std::string& caller);
  // Takes the database as it is now as the caller's replica. Run under the store's
  // lock, so that no write falls between the copy and the changes applied after it.
  void fill(const std::string& caller, Db& source);
  // Applies one of the caller's own committed writes; under the store's lock too.
  void apply(const std::string& caller, std::string_view changeset);
  void forget(const std::string& caller);

  std::size_t size() const;
  std::size_t bytes() const;

 private:
  mutable std::mutex mutex_;
  BoundedLru<std::shared_ptr<Replica>> replicas_;
};

}  // namespace orvak::runtime
