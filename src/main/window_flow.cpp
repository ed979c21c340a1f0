#include "main/window_flow.hpp"

#include <memory>

#include <boost/asio/steady_timer.hpp>

#include "main/app.hpp"
#include "main/document.hpp"
#include "main/tray_title.hpp"

namespace tolvi::shell {

namespace {

// A document that never reports (its process hangs, say) must not hold the gate shut:
// after the time-out the reload is given up and the window shown as it is.
void give_up_when_overdue(App& app, std::uint64_t generation) {
  auto timer = std::make_shared<boost::asio::steady_timer>(app.workers, app.reload_timeout);
  timer->async_wait([&app, timer, generation](const boost::system::error_code& error) {
    if (error) return;
    (void)app.shell.post([&app, generation] {
      platform::Window* window = app.shell.window(kMainWindow);
      bool given_up = false;
      {
        std::lock_guard lock(app.gate_mutex);
        given_up = app.gate.give_up_reload(generation);
      }
      if (given_up && window) reveal(*window);
    });
  });
}

}  // namespace

void reveal(platform::Window& window) {
  (void)window.unminimize();
  (void)window.show();
  (void)window.focus();
}

void show_window(App& app) {
  platform::Window* window = app.shell.window(kMainWindow);
  if (!window) return;
  std::uint64_t generation = 0;
  {
    std::unique_lock lock(app.gate_mutex);
    ReopenGate& gate = app.gate;
    // The reload in flight reveals the window itself.
    if (gate.reloading) return;
    if (!gate.stale) {
      auto visible = window->is_visible();
      auto minimized = window->is_minimized();
      if (visible && minimized && *visible && !*minimized) {
        lock.unlock();
        (void)window->focus();
        return;
      }
    }
    ClientResult<SessionState> current = app.desktop.client().session_revision();
    if (gate.reveals_unchanged(current)) {
      reveal(*window);
      return;
    }
    generation = gate.begin_reload();
  }
  (void)app.desktop.try_cancel_login();
  refresh_tray(app);
  if (window->hide() && window->navigate(document_url(generation))) {
    give_up_when_overdue(app, generation);
    return;
  }
  std::lock_guard lock(app.gate_mutex);
  app.gate.reload_failed();
}

void page_lost(App& app) {
  platform::Window* window = app.shell.window(kMainWindow);
  if (!window) return;
  bool was_reloading = false;
  {
    std::lock_guard lock(app.gate_mutex);
    was_reloading = app.gate.reloading;
    app.gate.page_lost();
  }
  auto visible = window->is_visible();
  auto minimized = window->is_minimized();
  if (visible && minimized && *visible && !*minimized) {
    show_window(app);
  } else if (was_reloading) {
    // The reload hid the window and cannot reveal it now: show what there is rather than
    // leave it hidden (the next show_window loads a new document).
    reveal(*window);
  }
}

void shell_ready(App& app, std::uint64_t document, const SessionState& revision) {
  platform::Window* window = app.shell.window(kMainWindow);
  if (!window) return;
  auto current = window->url();
  if (!current) return;
  auto url = orvak::parse_url(*current);
  if (!url || !allowed_navigation(*url, app_origin())) return;
  auto at = document_at(*url);
  if (!at || *at != document) return;
  ReopenGate::Ready ready;
  {
    std::lock_guard lock(app.gate_mutex);
    ready = app.gate.ready(document, revision);
  }
  if (ready != ReopenGate::Ready::accepted_reveal) return;
  refresh_tray(app);
  reveal(*window);
}

bool navigation_allowed(App& app, const std::string& url) {
  auto parsed = orvak::parse_url(url);
  if (!parsed || !allowed_navigation(*parsed, app_origin())) return false;
  auto document = document_at(*parsed);
  if (!document) return false;
  std::lock_guard lock(app.gate_mutex);
  return *document == app.gate.generation;
}

void close_window(App& app, platform::Window& window) {
  // Without a tray host a hidden window could not be brought back: keep it in the task
  // switcher instead.
  if (app.shell.tray_shown()) {
    (void)window.hide();
  } else {
    (void)window.minimize();
  }
}

}  // namespace tolvi::shell
