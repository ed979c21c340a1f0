#pragma once
// Keeps the tray title current while nobody sees the page, and notices a revoked
// session so that the window shows a fresh page when it is opened again.

#include <chrono>
#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "client/error.hpp"

namespace tolvi::shell {

struct App;

inline constexpr std::chrono::seconds kPollPeriod{8};

// Whether a failed unread check means the stored session is no longer valid.
bool counts_as_revoked(const ClientError& error);

// One tick: checks the unread count when the main window is hidden or minimized. False
// once the main window is gone (the poller then ends).
boost::asio::awaitable<bool> check_hidden_window(App& app);

// Main thread, after a check of document `noted` found the session revoked.
void revoked_follow_up(App& app, std::uint64_t noted);

// The poller: a tick at once, then every `period`; late ticks are skipped, not caught up.
boost::asio::awaitable<void> refresh_hidden_tray(App& app,
                                                 std::chrono::steady_clock::duration period);

}  // namespace tolvi::shell
