/*
 * Holds one in-memory database copy per caller in a bounded LRU. The map has its own lock and each
 * copy another; apply lets go of the copy's before taking the map's. A copy handed out by find
 * outlives its eviction while in use.
 */
#include "replica.hpp"

#include "log.hpp"

namespace orvak::runtime {

std::string Replicas::caller(std::int64_t ws, std::string_view token_hash) {
  // The newline ends the number, so workspace 1 with "2x" and 12 with "x" differ.
  return std::to_string(ws) + '\n' + std::string(token_hash);
}

std::shared_ptr<Replica> Replicas::find(const std::string& caller) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto* found = replicas_.find(caller);
  return found ? *found : nullptr;
}

void Replicas::fill(const std::string& caller, Db& source) {
  // Copied before the map is locked, so other callers don't wait for it.
  auto replica = std::make_shared<Replica>(Db::copy_of(source));
  std::size_t bytes = replica->db().bytes();
  std::lock_guard<std::mutex> lock(mutex_);
  // Readers still holding the old copy finish on it.
  replicas_.put(caller, std::move(replica), bytes);
}

void Replicas::apply(const std::string& caller, std::string_view changeset) {
  auto replica = find(caller);
  if (!replica) return;
  std::size_t bytes = 0;
  try {
    auto lock = replica->lock();
    replica->unread_count.reset();
    replica->db().apply_changeset(changeset);
    bytes = replica->db().bytes();
  } catch (const DbError& e) {
    // A replica that missed a write would answer stale: it holds nothing until the
    // next sync instead.
    log_error("local replica dropped: ", e.what());
    forget(caller);
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Meanwhile the copy may have been evicted or replaced; its size must not be booked to another.
  if (auto* kept = replicas_.find(caller); kept && *kept == replica) {
    replicas_.resize(caller, bytes);
  }
}

void Replicas::forget(const std::string& caller) {
  std::lock_guard<std::mutex> lock(mutex_);
  replicas_.erase(caller);
}

std::size_t Replicas::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return replicas_.size();
}

std::size_t Replicas::bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return replicas_.bytes();
}

}  // namespace orvak::runtime
