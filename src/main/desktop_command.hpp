#pragma once
// The one native command of the page, "desktop": decodes the request, answers
// shell_ready itself, refuses page work while the page is being reloaded, runs the rest
// through the bridge (runtime calls on the call threads, what the program knows itself
// on the workers) and keeps the reopen gate and the tray title informed.

#include <string_view>

#include "platform/shell.hpp"

namespace tolvi::shell {

struct App;

inline constexpr std::string_view kDesktopCommand = "desktop";

// Takes every native call of the page; answers each exactly once, possibly later and
// from another thread.
void desktop_command(App& app, platform::Invocation call);

}  // namespace tolvi::shell
