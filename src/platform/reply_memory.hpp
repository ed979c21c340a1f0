#pragma once
// The long answers last sent to the page, each known by a tag that the page keeps beside the
// value it read. A page asking again while holding a tag whose answer comes again byte for
// byte is told {"same": tag}: no megabytes copied into the engine, parsed and read again.
// An answer written from a value that its maker keeps unchanged is known by that value too,
// so that giving it again needs neither writing nor digesting.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvak/crypto.hpp"

namespace tolvi::platform {

class ReplyMemory {
 public:
  // Shorter answers are sent as they are: reading them again costs the page little.
  static constexpr std::size_t kLong = 8 * 1024;
  // About the lists the page reads on every refresh, with room for a few histories.
  static constexpr std::size_t kKept = 16;

  // Any thread: the text to send for the written `envelope` to a page that holds the answer
  // tagged `held`. A long {"ok": ...} equal to that answer becomes {"same":held}; any other
  // long one is sent with a new "tag" member; the rest go as they are.
  // `source`, when given, is the unchanging value that the envelope was written from.
  std::string settle(std::string envelope, std::optional<std::uint64_t> held,
                     const std::shared_ptr<const void>& source = nullptr);

  // Any thread: {"same":held} when the answer tagged `held` was last written from this
  // very `source`; none otherwise (the envelope must then be written and settled).
  std::optional<std::string> same(const std::shared_ptr<const void>& source,
                                  std::optional<std::uint64_t> held);

 private:
  struct Kept {
    std::uint64_t tag;
    orvak::Sha256 digest;
    std::weak_ptr<const void> source;
  };
  std::mutex mutex_;
  std::vector<Kept> kept_;  // the most recently sent or confirmed last
  std::uint64_t next_ = 1;
};

}  // namespace tolvi::platform
