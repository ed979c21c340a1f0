// orvak-runtime: the stand-in local runtime that serves a workspace over the private
// socket.

#include <signal.h>

#include <iostream>
#include <string>
#include <vector>

#include "daemon.hpp"
#include "services.hpp"

int main(int argc, char** argv) {
  // A client that goes away mid-answer must not end the daemon.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  auto options = orvak::runtime::parse_options(args);
  if (!options.ok()) {
    std::cerr << "orvak-runtime: " << options.error() << "\n" << orvak::runtime::usage();
    return 2;
  }
  if (options.value().help) {
    std::cout << orvak::runtime::usage();
    return 0;
  }
  if (options.value().version) {
    std::cout << orvak::runtime::kRuntimeVersion << "\n";
    return 0;
  }
  return orvak::runtime::run_daemon(options.value(), orvak::Environment::from_process());
}
