#pragma once
// Start-up and the life of the daemon: claim the state directory, open the database,
// serve the socket and the approval page until SIGTERM or SIGINT.

#include "options.hpp"
#include "orvak/paths.hpp"

namespace orvak::runtime {

// The process exit status: 0 after a clean stop, 1 when it refused to start.
int run_daemon(const Options& options, const Environment& env);

}  // namespace orvak::runtime
