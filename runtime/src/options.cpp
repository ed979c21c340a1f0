/*
 * Turns the command line into an Options value, or into an error text at the first bad argument.
 * parse_options walks the arguments once, taking values through a small lambda and checking
 * numeric ones with number(), while options not given keep the defaults of the struct.
 */
#include "options.hpp"

#include <charconv>

namespace orvak::runtime {

namespace {

// The whole text must be a decimal number within min and max. For "5s" parsing stops at the "s",
// so end isn't the end of the text and the result is nullopt. A leading space or plus sign fails
// too.
std::optional<std::int64_t> number(const std::string& text, std::int64_t min, std::int64_t max) {
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < min ||
      value > max) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::string usage() {
  return "usage: orvak-runtime [options]\n"
         "  --demo                  fill an empty workspace with demo data\n"
         "  --database PATH         the workspace database (default: runtime.sqlite3 in the\n"
         "                          state directory)\n"
         "  --approval-port PORT    loopback port of the sign-in approval page (default: any)\n"
         "  --owner-name NAME       the name of the person who signs in (new workspaces)\n"
         "  --poll-interval SECONDS device-authorization poll interval (default 5)\n"
         "  --token-lifetime SECONDS lifetime of a signed-in session (default 30 days)\n"
         "  --threads N             worker threads (default 4)\n"
         "  --quiet                 log only errors\n"
         "  --version               print the version\n"
         "The state directory is ORVAK_DAEMON_STATE_DIR, else\n"
         "$HOME/Library/Application Support/orvak/runtime.\n";
}

// A repeated option keeps its last value. Help and version only set flags, so a wrong option after
// --help still gives an error.
Result<Options, std::string> parse_options(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Advances i so that the loop doesn't read the value as an option. The next argument is taken
    // whatever it looks like: "--database --demo" names a database "--demo" and leaves demo off.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (arg == "--demo") {
      o.demo = true;
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "--help" || arg == "-h") {
      o.help = true;
    } else if (arg == "--version") {
      o.version = true;
    } else if (arg == "--database") {
      auto v = value();
      if (!v || v->empty()) return err("--database needs a path");
      o.database = *v;
    } else if (arg == "--owner-name") {
      auto v = value();
      if (!v || v->empty()) return err("--owner-name needs a name");
      o.owner_name = *v;
    } else if (arg == "--approval-port") {
      auto v = value();
      auto n = v ? number(*v, 0, 65535) : std::nullopt;
      if (!n) return err("--approval-port needs a port from 0 to 65535");
      // The range check above makes this narrowing lossless.
      o.approval_port = static_cast<std::uint16_t>(*n);
    } else if (arg == "--poll-interval") {
      auto v = value();
      auto n = v ? number(*v, 1, 600) : std::nullopt;
      if (!n) return err("--poll-interval needs 1 to 600 seconds");
      o.poll_interval_s = *n;
    } else if (arg == "--token-lifetime") {
      auto v = value();
      // The upper bound is 31536000 seconds.
      auto n = v ? number(*v, 1, 365LL * 24 * 3600) : std::nullopt;
      if (!n) return err("--token-lifetime needs 1 second to 365 days");
      o.token_lifetime_s = *n;
    } else if (arg == "--threads") {
      auto v = value();
      auto n = v ? number(*v, 1, 64) : std::nullopt;
      if (!n) return err("--threads needs 1 to 64");
      o.threads = static_cast<int>(*n);
    } else {
      return err("unknown option " + arg);
    }
  }
  return o;
}

}  // namespace orvak::runtime
