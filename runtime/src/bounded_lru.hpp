#pragma once
// A map that keeps its most recently used entries within a count and a byte budget.

#include <cstddef>
#include <list>
#include <string>
#include <unordered_map>
#include <utility>

namespace orvak::runtime {

template <class Value>
class BoundedLru {
 public:
  BoundedLru(std::size_t max_entries, std::size_t max_bytes)
      : max_entries_(max_entries), max_bytes_(max_bytes) {}

  // Stores the value as the most recently used, replacing one under the same key, and
  // evicts the least recently used until both bounds hold. A value larger than the
  // whole budget is not kept; false then.
  bool put(const std::string& key, Value value, std::size_t bytes) {
    erase(key);
    if (bytes > max_bytes_ || max_entries_ == 0) return false;
    order_.emplace_front(Entry{key, std::move(value), bytes});
    index_.emplace(key, order_.begin());
    bytes_ += bytes;
    shrink();
    return true;
  }

  // The value, now the most recently used; null when absent.
  Value* find(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->value;
  }

  void erase(const std::string& key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    bytes_ -= it->second->bytes;
    order_.erase(it->second);
    index_.erase(it);
  }

  std::size_t size() const { return index_.size(); }
  std::size_t bytes() const { return bytes_; }

 private:
  struct Entry {
    std::string key;
    Value value;
    std::size_t bytes;
  };

  void shrink() {
    while (!order_.empty() && (index_.size() > max_entries_ || bytes_ > max_bytes_)) {
      bytes_ -= order_.back().bytes;
      index_.erase(order_.back().key);
      order_.pop_back();
    }
  }

  std::size_t max_entries_;
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  std::list<Entry> order_;  // most recently used first
  std::unordered_map<std::string, typename std::list<Entry>::iterator> index_;
};

}  // namespace orvak::runtime
