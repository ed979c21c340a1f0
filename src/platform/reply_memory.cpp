#include "platform/reply_memory.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace tolvi::platform {

namespace {

std::string same_text(std::uint64_t tag) {
  return "{\"same\":" + std::to_string(tag) + "}";
}

}  // namespace

std::optional<std::string> ReplyMemory::same(const std::shared_ptr<const void>& source,
                                             std::optional<std::uint64_t> held) {
  if (!source || !held) return std::nullopt;
  std::lock_guard lock(mutex_);
  auto found =
      std::find_if(kept_.begin(), kept_.end(), [&](const Kept& kept) { return kept.tag == *held; });
  // Compared by owner: a value gone and another made at its address are not the same.
  if (found == kept_.end() || found->source.owner_before(source) ||
      source.owner_before(found->source) || found->source.expired())
    return std::nullopt;
  std::rotate(found, found + 1, kept_.end());
  return same_text(*held);
}

std::string ReplyMemory::settle(std::string envelope, std::optional<std::uint64_t> held,
                                const std::shared_ptr<const void>& source) {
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
        if (source) found->source = source;
        std::rotate(found, found + 1, kept_.end());
        return same_text(*held);
      }
      // The page keeps the new answer in place of the one it held for this request: the
      // old tag takes no room from answers the page still holds.
      if (found != kept_.end()) kept_.erase(found);
    }
    tag = next_++;
    if (kept_.size() == kKept) kept_.erase(kept_.begin());
    kept_.push_back({tag, digest, source});
  }
  envelope.pop_back();
  envelope += ",\"tag\":" + std::to_string(tag) + "}";
  return envelope;
}

}  // namespace tolvi::platform
