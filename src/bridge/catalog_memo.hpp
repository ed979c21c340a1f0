#pragma once
// The runtime lists last read in whole, each with the bytes of its pages and the reply
// made of them: a refresh whose pages come back byte for byte the same for the same
// session, path and read gets that reply again without parsing or collecting anything.
// Shared by every call thread.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvak/json.hpp"

namespace tolvi::bridge {

// What a listing was asked for: the same pages mean the same reply only for the same key.
struct ListKey {
  std::string revision;  // the session's
  std::string first_path;
  bool local_read = false;
  bool strip_subscription = false;
  bool operator==(const ListKey&) const = default;
};

struct KeptPage {
  std::string path;
  std::string body;
};

struct KeptList {
  ListKey key;
  std::vector<KeptPage> pages;  // in the order they were asked for
  std::shared_ptr<const orvak::Json> reply;
  std::size_t bytes = 0;  // of the pages' paths and bodies
};

class CatalogMemo {
 public:
  // The lists the page reads on every refresh, with room to spare.
  static constexpr std::size_t kKept = 8;
  // Page bytes over all kept lists. A reply, parsed, holds about five times its pages'
  // bytes (2,000 rooms in each list: some 2 MB of pages, 12 MB kept in all), so this
  // bounds the whole near 50 MB.
  static constexpr std::size_t kBudget = 8 * 1024 * 1024;

  // The list kept for this key, if any; it becomes the most recently used, so that the
  // list a refresh serves unchanged time after time is the last to go.
  std::shared_ptr<const KeptList> find(const ListKey& key);

  // Keeps a list just read in whole in place of the one of its key. Lists of other
  // sessions go (the session changed), then the least recently used until it fits; one larger than
  // the whole budget is not kept.
  void keep(KeptList list);

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<const KeptList>> kept_;  // the most recently used last
};

}  // namespace tolvi::bridge
