#pragma once
// The last live answer of each read, per caller and path, for local reads
// ("x-orvak-local-read: snapshot").

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "api_types.hpp"

namespace orvak::runtime {

class SnapshotCache {
 public:
  explicit SnapshotCache(std::size_t capacity = 4096) : capacity_(capacity) {}

  static std::string key(std::int64_t ws, const std::string& user, const std::string& target);
  void put(const std::string& key, const ApiResponse& response);
  std::optional<ApiResponse> get(const std::string& key) const;
  // Forgets every answer of one caller (after the caller's session ends).
  void forget_caller(std::int64_t ws, const std::string& user);

 private:
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::map<std::string, ApiResponse> entries_;
  std::deque<std::string> order_;  // oldest first; may hold keys already replaced
};

}  // namespace orvak::runtime
