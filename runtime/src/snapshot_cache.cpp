/*
 * Keeps whole responses in memory by workspace, user and target, dropping the oldest inserted keys
 * once over capacity, with one mutex guarding both the map and the order.
 */
#include "snapshot_cache.hpp"

namespace orvak::runtime {

std::string SnapshotCache::key(std::int64_t ws, const std::string& user,
                               const std::string& target) {
  return std::to_string(ws) + '\n' + user + '\n' + target;
}

void SnapshotCache::put(const std::string& key, const ApiResponse& response) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto [it, inserted] = entries_.insert_or_assign(key, response);
  (void)it;
  // Replacing an entry keeps its old place, so age counts from insertion, not last use.
  if (inserted) order_.push_back(key);
  // The front key may already be forgotten; erasing it then removes nothing and the loop tries the
  // next.
  while (entries_.size() > capacity_ && !order_.empty()) {
    entries_.erase(order_.front());
    order_.pop_front();
  }
  if (order_.size() > 2 * capacity_) {
    // Forgotten keys linger in the order; rebuild it so that it stays bounded.
    std::deque<std::string> fresh;
    for (const auto& k : order_) {
      if (entries_.count(k) && (fresh.empty() || fresh.back() != k)) fresh.push_back(k);
    }
    order_ = std::move(fresh);
  }
}

std::optional<ApiResponse> SnapshotCache::get(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

// The closing newline stops user "ab" from matching "a", and sorted keys put the caller's entries
// side by side.
void SnapshotCache::forget_caller(std::int64_t ws, const std::string& user) {
  std::string prefix = std::to_string(ws) + '\n' + user + '\n';
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = entries_.lower_bound(prefix);
       it != entries_.end() && it->first.compare(0, prefix.size(), prefix) == 0;) {
    it = entries_.erase(it);
  }
}

}  // namespace orvak::runtime
