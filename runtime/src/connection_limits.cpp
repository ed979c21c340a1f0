/*
 * Keeps the books on connection slots and on a shared byte budget, and splits the process's
 * descriptors between the approval page and the private socket. ConnectionSlots closes nothing
 * itself: admit returns the ids it dropped, for the caller to act on. BudgetShare remembers what
 * one holder has taken, so that only differences reach the ByteBudget, whose mutex guards the
 * common total.
 */
#include "connection_limits.hpp"

#include <algorithm>
#include <filesystem>

namespace orvak::runtime {

namespace {

constexpr std::size_t kMaxPrivateConnections = 512;
constexpr std::size_t kDescriptorHeadroom = 16;

}  // namespace

std::size_t ConnectionSlots::count(const std::string& peer) const {
  std::size_t n = 0;
  for (const auto& [id, slot] : slots_) n += slot.peer == peer ? 1 : 0;
  return n;
}

// A null peer searches all slots. The since value is a counter stamp, not a time, so the smallest
// is the oldest.
std::optional<ConnectionSlots::Id> ConnectionSlots::oldest_idle(const std::string* peer) const {
  std::optional<Id> found;
  std::uint64_t since = 0;
  for (const auto& [id, slot] : slots_) {
    if (!slot.idle || (peer && slot.peer != *peer)) continue;
    if (!found || slot.since < since) {
      found = id;
      since = slot.since;
    }
  }
  return found;
}

// Must agree with admit, which dereferences oldest_idle without checking it.
bool ConnectionSlots::has_room(const std::string& peer) const {
  bool peer_full = limits_.per_peer != 0 && count(peer) >= limits_.per_peer;
  if (peer_full && !oldest_idle(&peer)) return false;
  // Closing one of the peer's own idle connections also makes room in the total.
  if (!peer_full && slots_.size() >= limits_.total && !oldest_idle(nullptr)) return false;
  return true;
}

ConnectionSlots::Admission ConnectionSlots::admit(const std::string& peer, bool idle) {
  Admission admission;
  if (!has_room(peer)) return admission;
  if (limits_.per_peer != 0 && count(peer) >= limits_.per_peer) {
    Id victim = *oldest_idle(&peer);
    slots_.erase(victim);
    admission.evicted.push_back(victim);
  }
  // When the table was exactly full, an eviction of the peer's own slot above has already made
  // room and this one is skipped.
  if (slots_.size() >= limits_.total) {
    Id victim = *oldest_idle(nullptr);
    slots_.erase(victim);
    admission.evicted.push_back(victim);
  }
  Id id = next_id_++;
  slots_.emplace(id, Slot{peer, idle, false, ++clock_});
  admission.id = id;
  return admission;
}

bool ConnectionSlots::set_idle(Id id, bool idle) {
  auto it = slots_.find(id);
  if (it == slots_.end()) return false;
  Slot& slot = it->second;
  // Only a connection that has been busy gets a new stamp on turning idle. One that never was
  // keeps its admission stamp and so ages toward eviction.
  if (idle && !slot.idle && slot.heard) slot.since = ++clock_;
  if (!idle) slot.heard = true;
  slot.idle = idle;
  return true;
}

void ConnectionSlots::release(Id id) {
  slots_.erase(id);
}

bool ByteBudget::try_take(std::size_t bytes, std::size_t keep_free) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The order of the tests keeps the unsigned subtractions from wrapping, as force_take can push
  // used_ past capacity_. With capacity 100, 60 used and 30 to keep free, 10 bytes fit and 11 do
  // not.
  if (used_ > capacity_ || keep_free > capacity_ - used_ || bytes > capacity_ - used_ - keep_free) {
    return false;
  }
  used_ += bytes;
  return true;
}

void ByteBudget::force_take(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  used_ += bytes;
}

void ByteBudget::give_back(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Clamped so that returning too much stops at zero instead of wrapping.
  used_ -= std::min(bytes, used_);
}

std::size_t ByteBudget::in_use() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return used_;
}

bool BudgetShare::resize(std::size_t bytes, std::size_t keep_free) {
  if (bytes > held_) {
    // On refusal held_ stays as it was, so the share still matches what was taken. Shrinking
    // cannot fail.
    if (!budget_->try_take(bytes - held_, keep_free)) return false;
  } else if (bytes < held_) {
    budget_->give_back(held_ - bytes);
  }
  held_ = bytes;
  return true;
}

void BudgetShare::force_resize(std::size_t bytes) {
  if (bytes > held_) {
    budget_->force_take(bytes - held_);
  } else if (bytes < held_) {
    budget_->give_back(held_ - bytes);
  }
  held_ = bytes;
}

// Raises the soft limit to the hard one and returns the limit in force, or 0 when it cannot be
// read.
rlim_t raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) return raised.rlim_cur;
  }
  return limit.rlim_cur;
}

std::size_t open_descriptors() {
  std::error_code ec;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++count;
  }
  // Less the one that lists them.
  return count > 0 ? count - 1 : 0;
}

DescriptorShares share_descriptors(rlim_t descriptor_limit, std::size_t open_now) {
  if (descriptor_limit == RLIM_INFINITY) return {kApprovalSlots.total, kMaxPrivateConnections};
  std::size_t limit = static_cast<std::size_t>(descriptor_limit);
  std::size_t taken = open_now + kDescriptorHeadroom;
  // Stops at 0 when the limit is already used up, as the unsigned difference would wrap.
  std::size_t left = limit > taken ? limit - taken : 0;
  // The private socket may hold one more while it waits for room, the page its
  // connections being looked up and the lookup's own socket. The page gets a quarter at
  // most, so the owner's program always has most of what is left.
  std::size_t deciding = 1 + kPeerChecks + 1;
  left = left > deciding ? left - deciding : 0;
  DescriptorShares shares;
  // With 3 left, the quarter is 0 and is raised to 1, leaving 2 for the private socket. With
  // nothing left, both still get 1.
  shares.approval_page = std::clamp<std::size_t>(left / 4, 1, kApprovalSlots.total);
  std::size_t rest = left > shares.approval_page ? left - shares.approval_page : 0;
  // Whatever the page's cap leaves unused goes to the private socket, up to its own cap.
  shares.private_socket = std::clamp<std::size_t>(rest, 1, kMaxPrivateConnections);
  return shares;
}

}  // namespace orvak::runtime
