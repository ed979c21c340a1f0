#include "main/poller.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "bridge/request.hpp"
#include "main/app.hpp"
#include "main/main_thread.hpp"
#include "main/tray_title.hpp"
#include "main/window_flow.hpp"

namespace tolvi::shell {

namespace {

enum class Look { gone, check, skip };

// Main thread: whether nobody sees the window now.
Look look_at_window(App& app) {
  platform::Window* window = app.shell.window(kMainWindow);
  if (!window) return Look::gone;
  auto visible = window->is_visible();
  if (visible && !*visible) return Look::check;
  auto minimized = window->is_minimized();
  if (minimized && *minimized) return Look::check;
  return Look::skip;
}

}  // namespace

bool counts_as_revoked(const ClientError& error) {
  return error.status == 401 || error.status == 403 || error.status == 410 ||
         (error.status == 503 && error.code == "revocation_unconfirmed");
}

boost::asio::awaitable<bool> check_hidden_window(App& app) {
  auto look = co_await on_main(app.shell, [&app] { return look_at_window(app); });
  if (!look || *look == Look::gone) co_return false;
  if (*look == Look::skip) co_return true;

  std::uint64_t noted = 0;
  {
    std::lock_guard lock(app.gate_mutex);
    auto started = app.gate.begin_poll();
    if (!started) co_return true;
    noted = *started;
  }

  bool revoked = false;
  auto current = app.desktop.client().session_revision();
  if (current && current.value()) {
    bridge::Request request{*current.value(), true, bridge::Unread{}};
    auto result = co_await app.desktop.handle(std::move(request));
    revoked = !result && counts_as_revoked(result.error());
  }

  bool follow_up = false;
  {
    std::lock_guard lock(app.gate_mutex);
    follow_up = app.gate.end_poll(noted, revoked);
  }
  if (follow_up) (void)app.shell.post([&app, noted] { revoked_follow_up(app, noted); });
  refresh_tray(app);
  co_return true;
}

void revoked_follow_up(App& app, std::uint64_t noted) {
  platform::Window* window = app.shell.window(kMainWindow);
  if (!window) return;
  bool stale = false;
  {
    std::lock_guard lock(app.gate_mutex);
    if (app.gate.generation != noted) return;
    stale = app.gate.stale;
  }
  if (!stale) return;
  // The person brought the window back meanwhile: give it a fresh page now.
  auto visible = window->is_visible();
  auto minimized = window->is_minimized();
  if (visible && minimized && *visible && !*minimized) show_window(app);
}

boost::asio::awaitable<void> refresh_hidden_tray(App& app,
                                                 std::chrono::steady_clock::duration period) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    timer.expires_at(next);
    co_await timer.async_wait(boost::asio::use_awaitable);
    if (!co_await check_hidden_window(app)) co_return;
    next += period;
    auto now = std::chrono::steady_clock::now();
    if (next <= now) next += ((now - next) / period + 1) * period;
  }
}

}  // namespace tolvi::shell
