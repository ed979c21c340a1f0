#pragma once
// The one bridge object of the run: executes every `desktop` operation of the page but
// shell_ready against the runtime, signs the user in and out, and keeps the unread
// count that the tray title shows.
//
// Locks: "login lock" (the sign-in slot), "logout lock" (the revision being signed out)
// and "unread lock" (the unread cache). None is held while a runtime call or the browser
// is awaited. Nesting, always in this order: the session store's lock file, then the
// login lock (while a sign-in commits); the login lock, then the unread lock (at the end
// of a sign-out). The logout lock and the list memo's lock are never held with another.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include "bridge/catalog_memo.hpp"
#include "bridge/login.hpp"
#include "bridge/request.hpp"
#include "bridge/workspace_ops.hpp"
#include "client/client.hpp"
#include "client/error.hpp"
#include "orvak/json.hpp"
#include "orvak/paths.hpp"

namespace tolvi::bridge {

// The program's version, as the session check reports it.
inline constexpr std::string_view kVersion = "0.2.67";

// What the bridge takes from the world, so that tests can hold it still.
struct DesktopOptions {
  MonotonicClock clock;      // default: std::chrono::steady_clock
  RandomSource random;       // default: getrandom(2)
  orvak::Launcher launcher;  // default: the desktop's browser handler
  // The pool for blocking work (session commits, the browser); default: a pool the
  // Desktop owns.
  std::optional<boost::asio::any_io_executor> blocking;
  CommitHook on_commit_accepted;
};

// The count read from an answer of "/local/v1/unread": "unread_count" when it is a
// non-negative integer (capped at 2^32 - 1), else "unread" as 1 or 0, else none.
std::optional<std::uint32_t> unread_count(const orvak::Json& answer);

// A reply for the page: a value of its own, or a list that the memo keeps, shared rather
// than copied.
struct Answer {
  orvak::Json value;
  std::shared_ptr<const orvak::Json> kept;
};

class Desktop {
 public:
  // Reads the environment once, through the client.
  explicit Desktop(const orvak::Environment& env);
  explicit Desktop(Client client, DesktopOptions options = {});
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  const Client& client() const { return client_; }

  // Executes one decoded request; any number may run at once. The JSON reply, or the
  // error for the page.
  boost::asio::awaitable<ClientResult<orvak::Json>> handle(Request request) const;

  // The same, except that a list read in whole goes through the list memo: a list whose
  // pages are unchanged since it was last read comes as the very reply kept then.
  boost::asio::awaitable<ClientResult<Answer>> answer(Request request) const;

  // The count for the tray title: the cached count of the stored session, 0 while it is
  // being signed out or nothing was read for it. Never waits on a runtime call.
  std::uint32_t unread() const;

  // How long a call of this operation may take: the timeout of its longest runtime call.
  std::chrono::milliseconds timeout(const Operation& operation) const;

  // Whether the program answers the operation from its own state, without the runtime.
  static bool answers_itself(const Operation& operation);

  // Drops the pending sign-in; 409 "session_changed" once its session was stored.
  ClientResult<orvak::Unit> try_cancel_login() const;

 private:
  using Reply = ClientResult<orvak::Json>;

  boost::asio::awaitable<Reply> session() const;
  boost::asio::awaitable<Reply> begin_login() const;
  boost::asio::awaitable<Reply> open_login() const;
  boost::asio::awaitable<Reply> poll_login() const;
  boost::asio::awaitable<Reply> open_help(HelpTarget target) const;
  boost::asio::awaitable<Reply> logout(std::string revision) const;
  boost::asio::awaitable<Reply> scoped_operation(const ScopedClient& scoped,
                                                 Request& request) const;
  boost::asio::awaitable<Reply> unread_operation(const ScopedClient& scoped) const;

  bool is_signing_out(std::string_view revision) const;
  // The client of an operation for this session, unless it is being signed out or is no
  // longer the stored one.
  ClientResult<ScopedClient> scope(const std::string& revision) const;

  Client client_;
  MonotonicClock clock_;
  RandomSource random_;
  orvak::Launcher launcher_;
  CommitHook on_commit_accepted_;
  std::unique_ptr<boost::asio::thread_pool> own_pool_;
  boost::asio::any_io_executor blocking_;

  std::shared_ptr<LoginSlot> login_;
  mutable std::mutex logout_mutex_;
  mutable std::optional<std::string> signing_out_revision_;
  mutable std::mutex unread_mutex_;
  mutable std::optional<std::pair<std::string, std::uint32_t>> unread_cache_;
  mutable CatalogMemo lists_;
};

}  // namespace tolvi::bridge
