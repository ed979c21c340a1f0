#pragma once
// How the shell's events reach the program: the one command, the window's close
// request, the tray item and its menu, another launch, the navigation filter, our
// scheme, and the setup that creates the window, the tray item and the poller.

#include <chrono>
#include <optional>

#include "platform/shell.hpp"

namespace tolvi::shell {

struct App;

// Without a poll period no poller starts (tests run its checks themselves).
platform::Handlers make_handlers(App& app,
                                 std::optional<std::chrono::steady_clock::duration> poll_period);

}  // namespace tolvi::shell
