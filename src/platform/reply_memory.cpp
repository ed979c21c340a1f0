#include "platform/reply_memory.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace tolvi::platform {

std::string ReplyMemory::settle(std::string envelope, std::optional<std::uint64_t> held) {
  constexpr std::string_view kOk = "{\"ok\":";
  if (envelope.size() < kLong || !envelope.starts_with(kOk) || envelope.back() != '}')
    return envelope;
  const orvak::Sha256 digest = orvak::sha256(envelope);
  std::uint64_t tag = 0;
  {
    std::lock_guard lock(mutex_);
    if (held) {
      auto found = std::find_if(kept_.begin(), kept_.end(),
                                [&](const Kept& kept) { return kept.tag == *held; });
      if (found != kept_.end() && found->digest == digest) {
        std::rotate(found, found + 1, kept_.end());
        return "{\"same\":" + std::to_string(*held) + "}";
      }
    }
    tag = next_++;
    if (kept_.size() == kKept) kept_.erase(kept_.begin());
    kept_.push_back({tag, digest});
  }
  envelope.pop_back();
  envelope += ",\"tag\":" + std::to_string(tag) + "}";
  return envelope;
}

}  // namespace tolvi::platform
