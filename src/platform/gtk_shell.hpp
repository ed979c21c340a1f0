#pragma once
// The GTK 3 + WebKitGTK 4.1 backend. Its header names no GTK type, so that the program's
// own code never includes GTK.

#include <memory>
#include <string>

#include "orvak/result.hpp"
#include "platform/shell.hpp"

namespace tolvi::platform {

struct GtkOptions {
  // The application identifier: one running instance per identifier and session bus.
  std::string application_id;
  // Lets WebKitWebDriver control the web view; never set otherwise.
  bool automation = false;
};

// Sets what the web engine reads from the environment; call before any thread starts.
// Its system memory monitor is left off: it reads /proc/meminfo a byte per call every few
// seconds for as long as the program runs, while each web process still keeps its own
// footprint within its limit. A value the user set stays; the one set here is gone again
// once the web context exists, so that no program started from here inherits it.
void prepare_gtk_environment();

// Opens the display; the error says why it cannot.
orvak::Result<std::unique_ptr<Shell>, std::string> make_gtk_shell(const GtkOptions& options);

}  // namespace tolvi::platform
