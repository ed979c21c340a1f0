// tolvi: the desktop program. Starts the bridge, assembles the built-in context, opens
// the window shell (GTK, or headless with --headless) and runs its event loop.

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>

#include "bridge/desktop.hpp"
#include "client/client.hpp"
#include "main/app.hpp"
#include "main/context.hpp"
#include "main/heap_trim.hpp"
#include "main/poller.hpp"
#include "main/wiring.hpp"
#include "platform/gtk_shell.hpp"
#include "platform/headless_shell.hpp"
#include "platform/line_reader.hpp"

namespace {

using tolvi::shell::BuiltinContext;

// Start-up failures end the program with this status and a message.
constexpr int kStartFailure = 101;
constexpr std::size_t kStartupStack = 8 * 1024 * 1024;

struct StartupJob {
  std::optional<orvak::Result<BuiltinContext, std::string>> context;
};

void* build_context_job(void* arg) {
  auto* job = static_cast<StartupJob*>(arg);
  job->context.emplace(tolvi::shell::build_context(
      tolvi::shell::embedded_assets(), tolvi::shell::embedded_file("config"),
      tolvi::shell::embedded_file("icon_png"), tolvi::shell::embedded_file("icon_rgba")));
  return nullptr;
}

// Assembles the context on a start-up thread with a large stack; exits on failure.
BuiltinContext build_context_or_exit() {
  StartupJob job;
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0 &&
                 pthread_attr_setstacksize(&attr, kStartupStack) == 0 &&
                 pthread_create(&thread, &attr, build_context_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) {
    std::cerr << "unable to create thread with 8MiB stack\n";
    std::exit(kStartFailure);
  }
  pthread_join(thread, nullptr);
  if (!job.context || !*job.context) {
    std::cerr << "tolvi: the built-in context failed during creation"
              << (job.context ? ": " + job.context->error() : std::string()) << "\n";
    std::exit(kStartFailure);
  }
  return std::move(*job.context).value();
}

void usage(std::ostream& out) {
  out << "usage: tolvi [--headless] [--automation]\n"
         "  --headless    run without a window system: JSON lines on standard input and output\n"
         "  --automation  let WebKitWebDriver control the window (tests only)\n";
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--headless") {
      headless = true;
    } else if (arg == "--automation") {
      automation = true;
    } else if (arg == "--version") {
      std::cout << tolvi::bridge::kVersion << "\n";
      return 0;
    } else if (arg == "--help" || arg == "-h") {
      usage(std::cout);
      return 0;
    } else {
      std::cerr << "tolvi: unknown argument " << arg << "\n";
      usage(std::cerr);
      return 2;
    }
  }
  if (!headless) tolvi::platform::prepare_gtk_environment();
  ::signal(SIGPIPE, SIG_IGN);
  tolvi::shell::tune_allocator();

  tolvi::bridge::Desktop desktop(orvak::Environment::from_process());
  BuiltinContext context = build_context_or_exit();
  // The icon that hosts may recolour, under the name it is installed by.
  context.tray.icon_name = context.identity.identifier + "-symbolic";
  context.tray.icon_svg = std::string(tolvi::shell::embedded_file("icon_symbolic"));

  std::unique_ptr<tolvi::platform::Shell> shell;
  tolvi::platform::HeadlessShell* headless_shell = nullptr;
  if (headless) {
    auto made = std::make_unique<tolvi::platform::HeadlessShell>([](const std::string& line) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    });
    headless_shell = made.get();
    shell = std::move(made);
  } else {
    auto made = tolvi::platform::make_gtk_shell({context.identity.identifier, automation});
    if (!made) {
      std::cerr << "build TOLVI desktop: " << made.error() << "\n";
      return kStartFailure;
    }
    shell = std::move(made).value();
  }

  int status = 0;
  {
    boost::asio::thread_pool workers(4);
    boost::asio::co_spawn(
        workers,
        tolvi::shell::keep_heap_trimmed(tolvi::shell::kTrimPeriod, tolvi::client::answer_bytes),
        boost::asio::detached);
    tolvi::shell::App app(*shell, desktop, context, workers.get_executor());
    tolvi::platform::Handlers handlers =
        tolvi::shell::make_handlers(app, tolvi::shell::kPollPeriod);
    if (headless_shell && headless_shell->read_input(STDIN_FILENO)) {
      status = shell->run(std::move(handlers));
    } else if (headless_shell) {
      tolvi::platform::LineReader reader(
          STDIN_FILENO,
          [headless_shell](std::string line) { headless_shell->feed(std::move(line)); },
          [headless_shell] { headless_shell->end_of_input(); });
      status = shell->run(std::move(handlers));
    } else {
      status = shell->run(std::move(handlers));
    }
    // Calls still in flight give up and end with the program, before the workers they
    // report to.
    app.calls.stop();
    tolvi::client::CallThreads::shared().stop();
    workers.stop();
    workers.join();
  }
  return status;
}
