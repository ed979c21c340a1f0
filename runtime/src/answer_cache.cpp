/*
 * Looks up and stores finished answers under one mutex, each tagged with a database version and an
 * end time. A lookup that finds either out of date drops the entry, so the caller reads afresh and
 * calls keep() with the result.
 */
#include "answer_cache.hpp"

namespace orvak::runtime {

AnswerCache::Bytes AnswerCache::find(const std::string& key, std::int64_t version,
                                     std::int64_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Answer* answer = answers_.find(key);
  if (!answer) return nullptr;
  if (answer->version != version || answer->good_until_ms <= now_ms) {
    answers_.erase(key);
    return nullptr;
  }
  return answer->bytes;
}

void AnswerCache::keep(const std::string& key, std::int64_t version, std::int64_t good_until_ms,
                       Bytes bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t cost = key.size() + bytes->size();
  answers_.put(key, Answer{version, good_until_ms, std::move(bytes)}, cost);
}

std::size_t AnswerCache::bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return answers_.bytes();
}

}  // namespace orvak::runtime
