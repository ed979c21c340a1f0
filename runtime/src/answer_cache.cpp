#include "answer_cache.hpp"

namespace orvak::runtime {

AnswerCache::Bytes AnswerCache::find(const std::string& key, std::int64_t version,
                                     std::int64_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  const Entry& entry = *it->second;
  if (entry.version != version || entry.good_until_ms <= now_ms) {
    drop(it->second);
    return nullptr;
  }
  order_.splice(order_.begin(), order_, it->second);
  return entry.bytes;
}

void AnswerCache::keep(const std::string& key, std::int64_t version, std::int64_t good_until_ms,
                       Bytes bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (auto it = index_.find(key); it != index_.end()) drop(it->second);
  Entry entry{key, version, good_until_ms, std::move(bytes)};
  std::size_t size = cost(entry);
  if (size > max_bytes_) return;
  while (bytes_ + size > max_bytes_) drop(std::prev(order_.end()));
  order_.push_front(std::move(entry));
  index_.emplace(key, order_.begin());
  bytes_ += size;
}

std::size_t AnswerCache::bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

void AnswerCache::drop(std::list<Entry>::iterator it) {
  bytes_ -= cost(*it);
  index_.erase(it->key);
  order_.erase(it);
}

}  // namespace orvak::runtime
