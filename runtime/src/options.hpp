#pragma once
// Command-line options of orvak-runtime.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvak/result.hpp"

namespace orvak::runtime {

struct Options {
  std::optional<std::string> database;  // default: runtime.sqlite3 in the state directory
  std::uint16_t approval_port = 0;      // 0: any free loopback port
  bool demo = false;
  std::optional<std::string> owner_name;
  std::int64_t poll_interval_s = 5;
  std::int64_t token_lifetime_s = 30LL * 24 * 3600;
  int threads = 4;
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// The error text names the option that is wrong.
Result<Options, std::string> parse_options(const std::vector<std::string>& args);
std::string usage();

}  // namespace orvak::runtime
