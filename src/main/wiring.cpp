#include "main/wiring.hpp"

#include <iostream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "main/app.hpp"
#include "main/desktop_command.hpp"
#include "main/poller.hpp"
#include "main/window_flow.hpp"

namespace tolvi::shell {

platform::Handlers make_handlers(App& app,
                                 std::optional<std::chrono::steady_clock::duration> poll_period) {
  platform::Handlers handlers;
  handlers.setup = [&app, poll_period] {
    const BuiltinContext& context = app.context;
    if (!app.shell.create_window(context.window)) {
      std::cerr << "tolvi: setup failed: cannot create the main window\n";
      return false;
    }
    if (!app.shell.create_tray(context.tray)) {
      std::cerr << "tolvi: setup failed: cannot create the tray item\n";
      return false;
    }
    if (poll_period)
      boost::asio::co_spawn(app.workers, refresh_hidden_tray(app, *poll_period),
                            boost::asio::detached);
    return true;
  };
  handlers.command = [&app](platform::Invocation call) { desktop_command(app, std::move(call)); };
  handlers.navigation = [&app](const std::string& url) { return navigation_allowed(app, url); };
  handlers.page_lost = [&app] { page_lost(app); };
  handlers.close_requested = [&app](platform::Window& window) { close_window(app, window); };
  handlers.reopen = [&app] { show_window(app); };
  handlers.tray_activated = [&app] { show_window(app); };
  handlers.menu = [&app](const std::string& id) {
    if (id == "show") {
      show_window(app);
    } else if (id == "quit") {
      app.shell.exit(0);
    }
  };
  handlers.scheme = [&app](const std::string& path) { return serve_asset(app.context, path); };
  return handlers;
}

}  // namespace tolvi::shell
