#pragma once
// `tolvi --headless` as a child process with its standard input and output on pipes:
// desktop calls and a person's actions go in, answers and event lines come out.

#include <sys/types.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "harness.hpp"
#include "orvak/json.hpp"

namespace orvak::runtime::test {

class Headless {
 public:
  // `env` is the child's whole environment ("NAME=value").
  Headless(const std::string& binary, const std::vector<std::string>& env);
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;
  ~Headless();

  // One desktop call and its answer line; event lines that come before it are kept.
  Json desktop(const Json& request);
  // One line of input, such as {"action": "close"}.
  void send(const Json& line);
  // The first event line, kept or still to come, that `matches`, taken out; none when
  // none came within `timeout`.
  std::optional<Json> event(const std::function<bool(const Json&)>& matches,
                            std::chrono::milliseconds timeout);
  // Closes standard input; the exit status once every call is answered.
  int finish();

 private:
  // The next line; none when nothing came within `timeout`.
  std::optional<Json> next_line(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
  std::deque<Json> events_;
  int next_id_ = 1;
};

// An environment for the program that reaches this runtime and shares its session store,
// in the runtime's private home.
std::vector<std::string> headless_env(const RuntimeProcess& runtime);

}  // namespace orvak::runtime::test
