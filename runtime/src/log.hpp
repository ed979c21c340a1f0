#pragma once
// One line per event on standard error. Callers never pass tokens, device codes or
// provider keys.

#include <sstream>
#include <string>

namespace orvak::runtime {

void log_line(const std::string& level, const std::string& text);

// Whether info lines are written at all: callers skip building them otherwise.
bool info_logged();

template <class... Args>
void log_info(const Args&... args) {
  if (!info_logged()) return;
  std::ostringstream out;
  (out << ... << args);
  log_line("info", out.str());
}

template <class... Args>
void log_error(const Args&... args) {
  std::ostringstream out;
  (out << ... << args);
  log_line("error", out.str());
}

// Quiet mode for tests that start many daemons.
void set_log_quiet(bool quiet);

}  // namespace orvak::runtime
