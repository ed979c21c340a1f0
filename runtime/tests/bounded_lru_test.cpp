// The map that keeps the most recently used entries: both bounds hold after every step,
// and the least recently used entry is the one that goes.

#include "bounded_lru.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orvak::runtime {
namespace {

struct Step {
  enum Kind { put, find, erase } kind;
  std::string key;
  std::size_t bytes = 0;
};

struct Case {
  const char* name;
  std::size_t max_entries;
  std::size_t max_bytes;
  std::vector<Step> steps;
  std::vector<std::string> kept;  // keys still held afterwards
  std::size_t bytes;
};

TEST(BoundedLru, KeepsTheMostRecentlyUsedWithinCountAndBytes) {
  using S = Step;
  const std::vector<Case> cases = {
      {"the count bound evicts the oldest",
       2,
       1000,
       {{S::put, "a", 10}, {S::put, "b", 10}, {S::put, "c", 10}},
       {"b", "c"},
       20},
      {"a find makes an entry the most recent",
       2,
       1000,
       {{S::put, "a", 10}, {S::put, "b", 10}, {S::find, "a"}, {S::put, "c", 10}},
       {"a", "c"},
       20},
      {"the byte bound evicts as many as it takes",
       10,
       100,
       {{S::put, "a", 40}, {S::put, "b", 40}, {S::put, "c", 10}, {S::put, "d", 90}},
       {"c", "d"},
       100},
      {"replacing a key counts its new size only",
       10,
       100,
       {{S::put, "a", 60}, {S::put, "a", 30}, {S::put, "b", 70}},
       {"a", "b"},
       100},
      {"a value larger than the budget is not kept and evicts nothing",
       10,
       100,
       {{S::put, "a", 50}, {S::put, "big", 101}},
       {"a"},
       50},
      {"an erased entry frees its bytes",
       10,
       100,
       {{S::put, "a", 60}, {S::erase, "a"}, {S::put, "b", 70}},
       {"b"},
       70},
  };
  const std::vector<std::string> all = {"a", "b", "c", "d", "big"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BoundedLru<std::string> lru(c.max_entries, c.max_bytes);
    for (const auto& step : c.steps) {
      switch (step.kind) {
        case S::put:
          lru.put(step.key, "value of " + step.key, step.bytes);
          break;
        case S::find:
          ASSERT_NE(lru.find(step.key), nullptr);
          break;
        case S::erase:
          lru.erase(step.key);
          break;
      }
      EXPECT_LE(lru.size(), c.max_entries);
      EXPECT_LE(lru.bytes(), c.max_bytes);
    }
    EXPECT_EQ(lru.bytes(), c.bytes);
    EXPECT_EQ(lru.size(), c.kept.size());
    for (const auto& key : all) {
      bool expected = std::find(c.kept.begin(), c.kept.end(), key) != c.kept.end();
      auto* value = lru.find(key);
      EXPECT_EQ(value != nullptr, expected) << key;
      if (value) {
        EXPECT_EQ(*value, "value of " + key);
      }
    }
  }
}

}  // namespace
}  // namespace orvak::runtime
