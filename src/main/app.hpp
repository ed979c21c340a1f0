#pragma once
// What every handler of the shell shares for the whole run: the window shell, the
// bridge, the built-in context, the worker threads for the poller and timers, the
// reopen gate behind its mutex and the threads of the `desktop` calls.

#include <chrono>
#include <mutex>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "bridge/desktop.hpp"
#include "client/call_threads.hpp"
#include "main/context.hpp"
#include "main/reopen_gate.hpp"
#include "platform/shell.hpp"

namespace tolvi::shell {

inline constexpr std::string_view kMainWindow = "main";

struct App {
  App(platform::Shell& shell, const bridge::Desktop& desktop, const BuiltinContext& context,
      boost::asio::any_io_executor workers)
      : shell(shell), desktop(desktop), context(context), workers(std::move(workers)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  platform::Shell& shell;
  const bridge::Desktop& desktop;
  const BuiltinContext& context;
  boost::asio::any_io_executor workers;

  // A reload whose document has not reported by then is given up.
  std::chrono::steady_clock::duration reload_timeout = std::chrono::seconds(30);

  // The "reopen gate" lock.
  std::mutex gate_mutex;
  ReopenGate gate;

  // Each `desktop` call runs on one of these from start to end. Last, so that it stops
  // before anything its calls use goes.
  client::CallThreads calls;
};

}  // namespace tolvi::shell
