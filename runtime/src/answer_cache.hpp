#pragma once
// The last answers to repeated reads, kept for as long as the database stays as it was
// when they were read: a page that refreshes an unchanged list costs a lookup.

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>

#include "bounded_lru.hpp"

namespace orvak::runtime {

class AnswerCache {
 public:
  using Bytes = std::shared_ptr<const std::string>;
  static constexpr std::size_t kDefaultBytes = 8 * 1024 * 1024;
  static constexpr std::int64_t kForever = INT64_MAX;

  explicit AnswerCache(std::size_t max_bytes = kDefaultBytes)
      : answers_(std::numeric_limits<std::size_t>::max(), max_bytes) {}

  // The answer kept under `key`, when it was read at this database version (Store::version)
  // and is still good at `now_ms`.
  Bytes find(const std::string& key, std::int64_t version, std::int64_t now_ms);
  // `version` is the database's, taken before the read that made the answer; the answer
  // holds until `good_until_ms` whatever the database does. The least recently used
  // answers make room; one larger than the whole bound is not kept.
  void keep(const std::string& key, std::int64_t version, std::int64_t good_until_ms, Bytes bytes);

  std::size_t bytes() const;

 private:
  struct Answer {
    std::int64_t version = 0;
    std::int64_t good_until_ms = 0;
    Bytes bytes;
  };

  mutable std::mutex mutex_;
  BoundedLru<Answer> answers_;  // no bound on their count: only on their bytes, keys included
};

}  // namespace orvak::runtime
