#pragma once
// What keeps the listeners within bounds: connection slots per listener (total and per
// peer, the connection silent longest closed first), a shared budget of bytes for bodies
// and answers, and the process's descriptors shared between the listeners.

#include <sys/resource.h>

#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace orvak::runtime {

// How long an accept loop waits after an error such as EMFILE before it tries again;
// the pending connection stays in the queue meanwhile.
inline constexpr std::chrono::milliseconds kAcceptPause{100};

struct SlotLimits {
  std::size_t total = 0;
  std::size_t per_peer = 0;  // 0: no per-peer limit
};

// Few people sign in at once: the approval page needs few connections and never takes
// the descriptors the private socket needs.
inline constexpr SlotLimits kApprovalSlots{64, 16};
// Accepted approval-page connections whose account is being looked up at once; the
// accept loop waits for one of them to be decided before it takes another.
inline constexpr std::size_t kPeerChecks = 4;

// The open connections of one listener. Not thread-safe: the owner locks.
class ConnectionSlots {
 public:
  using Id = std::uint64_t;
  struct Admission {
    std::optional<Id> id;     // none: refused, nothing idle could make room
    std::vector<Id> evicted;  // to be closed by the caller
  };

  explicit ConnectionSlots(SlotLimits limits) : limits_(limits) {}

  // A new connection starts idle (closable for room) or busy, as the listener chooses.
  // Either way it is silent since it came, until it is first marked busy.
  Admission admit(const std::string& peer, bool idle = true);
  // Whether a connection from this peer would be admitted now.
  bool has_room(const std::string& peer) const;
  // Idle connections can be closed to make room, the one silent longest first: silent
  // since it came or since it was last busy. False when the connection is no longer held
  // (closed for room).
  bool set_idle(Id id, bool idle);
  void release(Id id);
  bool contains(Id id) const { return slots_.count(id) != 0; }
  std::size_t size() const { return slots_.size(); }
  const SlotLimits& limits() const { return limits_; }

 private:
  struct Slot {
    std::string peer;
    bool idle = true;
    bool heard = false;  // busy at least once
    std::uint64_t since = 0;
  };
  std::optional<Id> oldest_idle(const std::string* peer) const;
  std::size_t count(const std::string& peer) const;

  SlotLimits limits_;
  std::map<Id, Slot> slots_;
  Id next_id_ = 1;
  std::uint64_t clock_ = 0;
};

// The slots of one listener with their sockets, shared by its connections' strands.
template <class Socket>
class ConnectionTable {
 public:
  using Id = ConnectionSlots::Id;
  explicit ConnectionTable(SlotLimits limits) : slots_(limits) {}

  bool has_room(const std::string& peer) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_.has_room(peer);
  }
  // None when refused; connections evicted to make room are closed on their own strands.
  std::optional<Id> admit(const std::string& peer, const std::shared_ptr<Socket>& socket,
                          bool idle = true) {
    std::vector<std::shared_ptr<Socket>> evicted;
    std::optional<Id> id;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto admission = slots_.admit(peer, idle);
      for (Id victim : admission.evicted) {
        if (auto held = sockets_[victim].lock()) evicted.push_back(std::move(held));
        sockets_.erase(victim);
      }
      id = admission.id;
      if (id) sockets_[*id] = socket;
    }
    for (auto& victim : evicted) {
      boost::asio::post(victim->get_executor(), [victim] {
        boost::system::error_code ignored;
        victim->close(ignored);
      });
    }
    return id;
  }
  bool set_idle(Id id, bool idle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_.set_idle(id, idle);
  }
  void release(Id id) {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_.release(id);
    sockets_.erase(id);
  }

 private:
  mutable std::mutex mutex_;
  ConnectionSlots slots_;
  std::unordered_map<Id, std::weak_ptr<Socket>> sockets_;
};

// Bytes of request bodies and answers held at once, shared by every connection.
class ByteBudget {
 public:
  explicit ByteBudget(std::size_t capacity) : capacity_(capacity) {}
  // Takes the bytes when at least keep_free bytes stay free afterwards.
  bool try_take(std::size_t bytes, std::size_t keep_free = 0);
  // Takes the bytes even beyond the capacity: later try_take calls fail until it is back.
  void force_take(std::size_t bytes);
  void give_back(std::size_t bytes);
  std::size_t in_use() const;
  std::size_t capacity() const { return capacity_; }

 private:
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::size_t used_ = 0;
};

// Holds a share of a budget and gives it back when it goes; keeps the budget alive, as
// a share may outlive its server when the event loop is torn down.
class BudgetShare {
 public:
  explicit BudgetShare(std::shared_ptr<ByteBudget> budget) : budget_(std::move(budget)) {}
  ~BudgetShare() { resize(0); }
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;
  // Grows or shrinks the share; false (and unchanged) when the budget cannot grow it and
  // still keep keep_free bytes free.
  bool resize(std::size_t bytes, std::size_t keep_free = 0);
  // Grows or shrinks it whatever the budget holds.
  void force_resize(std::size_t bytes);
  std::size_t size() const { return held_; }

 private:
  std::shared_ptr<ByteBudget> budget_;
  std::size_t held_ = 0;
};

// Raises the soft RLIMIT_NOFILE to the hard one; the soft limit in force afterwards.
rlim_t raise_descriptor_limit();

// The descriptors this process has open.
std::size_t open_descriptors();

// Connection caps of the two listeners that fit under a descriptor limit, with
// `open_now` descriptors already taken and room kept for what the process opens later
// (event loops, the database's journals, provider calls).
struct DescriptorShares {
  std::size_t approval_page;
  std::size_t private_socket;
};
DescriptorShares share_descriptors(rlim_t descriptor_limit, std::size_t open_now);

}  // namespace orvak::runtime
