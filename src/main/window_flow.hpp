#pragma once
// The main window's document life cycle: showing it (focus, reveal, or reload through
// the reopen gate), accepting a reloaded document, the navigation filter and hiding on
// a close request. Everything here runs on the main thread.

#include <cstdint>
#include <string>

#include "main/reopen_gate.hpp"
#include "platform/shell.hpp"

namespace tolvi::shell {

struct App;

// Un-minimizes, shows, then focuses; each step's failure is ignored.
void reveal(platform::Window& window);

// A person asked to see the window.
void show_window(App& app);

// The page's process ended or its document failed to load: a visible window gets a new
// document at once, a hidden one when it is shown next.
void page_lost(App& app);

// The page's document `document` runs with `revision`.
void shell_ready(App& app, std::uint64_t document, const SessionState& revision);

// The navigation filter: only the app origin, and only the current document.
bool navigation_allowed(App& app, const std::string& url);

// A close request hides the window, or minimizes it while no tray host shows the item;
// the page keeps running.
void close_window(App& app, platform::Window& window);

}  // namespace tolvi::shell
