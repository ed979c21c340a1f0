#pragma once
// Device-authorization sign-in and sign-out: the sign-in slot with its generation, the
// runtime's grant and its checks, and the runtime calls of signing in and out.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "client/client.hpp"
#include "client/error.hpp"
#include "orvak/json.hpp"
#include "orvak/paths.hpp"
#include "orvak/result.hpp"
#include "orvak/sessions.hpp"
#include "orvak/url.hpp"

namespace tolvi::bridge {

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;
using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::size_t kMaxDeviceCodeBytes = 2048;
inline constexpr std::size_t kMaxVerificationUriBytes = 2048;
inline constexpr std::uint64_t kMaxGrantSeconds = 600;

// The runtime's answer to a sign-in request.
struct Grant {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::uint64_t expires_in = 0;
  std::uint64_t interval = 0;

  // An object (other members ignored) or an array of the five values in order.
  static std::optional<Grant> deserialize(const orvak::Json& value);
  // The approval page, parsed, when every rule on the codes, the address and the
  // timing holds; none otherwise.
  std::optional<orvak::Url> verification_url() const;
};

// A pending device authorization.
struct Challenge {
  std::string device_code;
  orvak::Url verification_url;
  Instant deadline;
  Instant next_poll_at;
  std::chrono::seconds interval{0};
  // The store as it was when the sign-in began: the new session goes only over this.
  std::shared_ptr<const orvak::SessionRevision> store_revision;
  bool polling = false;
};

// The sign-in slot. Work started earlier notes the generation and applies its result
// only while it is unchanged.
struct Login {
  std::optional<Challenge> challenge;
  std::uint64_t generation = 0;
  bool completed = false;

  // Drops the challenge and the completion; the new generation.
  std::uint64_t clear() {
    challenge.reset();
    completed = false;
    return ++generation;
  }
  bool active(std::uint64_t g, Instant now) const {
    return generation == g && challenge && now < challenge->deadline;
  }
};

// The slot behind the "login lock", shared so that a blocking commit can outlive the
// request that started it.
struct LoginSlot {
  std::mutex mutex;
  Login login;
};

// The codes after which a poll may simply be tried again.
bool keeps_challenge(std::string_view code);

// Settles a failed poll of generation g: a transient failure of the live challenge
// keeps it (polling cleared), any other clears the slot; a poll whose challenge is gone
// or expired answers 400 "invalid_device_code".
ClientError settle_failed_poll(LoginSlot& slot, std::uint64_t g, Instant now, ClientError failure);

// Settles a poll on every way out, also when its task is dropped mid-call: unless
// dismissed, the destructor settles as a transient failure, so no challenge is left
// polling.
class PollSettle {
 public:
  PollSettle(std::shared_ptr<LoginSlot> slot, std::uint64_t generation, MonotonicClock clock)
      : slot_(std::move(slot)), generation_(generation), clock_(std::move(clock)) {}
  PollSettle(PollSettle&& other) noexcept
      : slot_(std::move(other.slot_)),
        generation_(other.generation_),
        clock_(std::move(other.clock_)) {}
  PollSettle(const PollSettle&) = delete;
  PollSettle& operator=(const PollSettle&) = delete;
  PollSettle& operator=(PollSettle&&) = delete;
  ~PollSettle();

  ClientError failed(ClientError failure);
  // The commit step settles from here on.
  void dismiss() { slot_.reset(); }

 private:
  std::shared_ptr<LoginSlot> slot_;
  std::uint64_t generation_ = 0;
  MonotonicClock clock_;
};

// Runs after the commit callback has accepted the write, with the login lock held and
// before the session file is put in place. Tests pause here.
using CommitHook = std::function<void()>;

// The blocking commit of a sign-in of generation g: writes the session over the store
// state the sign-in began from, unless the slot moved on, and settles the slot under
// the same uninterrupted hold of the login lock. The written session, or the reason
// nothing was written.
ClientResult<orvak::Session> commit_login(const Client& client, LoginSlot& slot, std::uint64_t g,
                                          const orvak::Session& session,
                                          const orvak::SessionRevision& expected,
                                          const MonotonicClock& clock, const CommitHook& hook);

// The runtime calls of signing in and out, straight through Client::send: no
// idempotency key, no local read.
namespace signin {

struct Begun {
  orvak::Json answer;
  orvak::SessionRevision store;
};

// Refuses while a live session is stored; otherwise asks for a device code.
boost::asio::awaitable<ClientResult<Begun>> begin_login(const Client& client);
// Asks whether the device code was approved, unless the store changed meanwhile.
boost::asio::awaitable<ClientResult<orvak::Json>> poll_login(const Client& client,
                                                             std::string device_code,
                                                             orvak::SessionRevision expected);
// Tells the runtime to take the new session up.
boost::asio::awaitable<ClientResult<orvak::Json>> wake(const Client& client, std::string token);
// Ends the stored session of `revision` at the service and deletes it locally.
boost::asio::awaitable<ClientResult<orvak::Unit>> logout(const Client& client,
                                                         std::string revision);

}  // namespace signin

// Opens an http(s) address in the browser on the blocking pool; 503
// "browser_unavailable" when it could not be opened.
boost::asio::awaitable<ClientResult<orvak::Json>> open_in_browser(
    boost::asio::any_io_executor blocking, orvak::Launcher launcher, std::string url);

}  // namespace tolvi::bridge
