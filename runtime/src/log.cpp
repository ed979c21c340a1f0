/*
 * Writes each event as one timestamped line to standard error; a shared flag silences info lines,
 * and a mutex keeps lines from different threads whole.
 */
#include "log.hpp"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "clock.hpp"

namespace orvak::runtime {

namespace {
std::mutex g_log_mutex;
std::atomic<bool> g_quiet{false};
}  // namespace

void set_log_quiet(bool quiet) {
  g_quiet = quiet;
}

// Relaxed order is enough because the flag guards no other data.
bool info_logged() {
  return !g_quiet.load(std::memory_order_relaxed);
}

void log_line(const std::string& level, const std::string& text) {
  if (g_quiet && level == "info") return;
  std::string line = rfc3339(now_ms()) + " orvak-runtime " + level + ": ";
  // Keep one event on one line whatever the text holds.
  for (char c : text) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
  line.push_back('\n');
  std::lock_guard<std::mutex> lock(g_log_mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace orvak::runtime
