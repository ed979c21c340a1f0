#include "daemon.hpp"

#include <malloc.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <cstdlib>
#include <thread>
#include <vector>

#include "approval_page.hpp"
#include "connection_limits.hpp"
#include "demo.hpp"
#include "http_server.hpp"
#include "ids.hpp"
#include "instance.hpp"
#include "log.hpp"
#include "router.hpp"
#include "services.hpp"

namespace orvak::runtime {

namespace {

std::string default_owner_name() {
  if (passwd* pw = ::getpwuid(::geteuid())) {
    std::string gecos = pw->pw_gecos ? pw->pw_gecos : "";
    gecos = gecos.substr(0, gecos.find(','));
    if (!gecos.empty()) return gecos;
    if (pw->pw_name && *pw->pw_name) return pw->pw_name;
  }
  return "Local user";
}

std::map<std::string, std::string> model_environment() {
  std::map<std::string, std::string> out;
  for (const char* name : {"OPENAI_API_KEY", "OPENAI_BASE_URL", "ANTHROPIC_API_KEY",
                           "ANTHROPIC_BASE_URL", "ORVAK_MODEL", "ORVAK_MODEL_PROVIDER"}) {
    if (const char* value = std::getenv(name)) out[name] = value;
  }
  return out;
}

}  // namespace

int run_daemon(const Options& options, const Environment& env) {
  set_log_quiet(options.quiet);
  // Connections are capped below the limit; a low soft limit would only waste the room.
  rlim_t descriptors = raise_descriptor_limit();
  // Requests are answered on many threads; an allocator arena for each would keep what a
  // burst of large bodies left behind in every one. Two arenas serve them all.
  ::mallopt(M_ARENA_MAX, 2);
  // Everything this process creates (database, journal, socket) is private.
  ::umask(077);

  auto dir = state_dir(env);
  if (!dir) {
    log_error("no state directory: set ORVAK_DAEMON_STATE_DIR or HOME");
    return 1;
  }
  auto claimed = Instance::claim(*dir);
  if (!claimed.ok()) {
    log_error("refusing to start: ", claimed.error());
    return 1;
  }
  Instance instance = std::move(claimed.value());

  std::filesystem::path database =
      options.database ? std::filesystem::path(*options.database) : *dir / "runtime.sqlite3";
  if (auto checked = check_database_path(database); !checked.ok()) {
    log_error("refusing to start: ", checked.error());
    return 1;
  }

  RuntimeConfig config;
  config.instance = random_token(16);
  config.pid = ::getpid();
  config.poll_interval_s = options.poll_interval_s;
  config.token_lifetime_s = options.token_lifetime_s;
  config.state_dir = *dir;
  config.sessions = Sessions::current(env);
  config.model_env = model_environment();
  config.model_env_file = *dir / "model.env";

  std::optional<Store> store;
  try {
    WorkspaceFiller filler;
    if (options.demo) filler = fill_demo_workspace;
    store.emplace(database, options.owner_name.value_or(default_owner_name()), filler);
  } catch (const std::exception& e) {
    log_error("refusing to start: database ", database.string(), ": ", e.what());
    return 1;
  }

  Services services(*store, config);
  Router router(services);
  boost::asio::io_context io(options.threads);
  // Both listeners are capped under the descriptor limit, the approval page to a small
  // share, so that nothing another user does can take what the private socket needs.
  // The server's event loops will take three each: the poller, its wake-up and its timer.
  std::size_t loop_descriptors = 3 * static_cast<std::size_t>(options.threads);
  DescriptorShares shares = share_descriptors(descriptors, open_descriptors() + loop_descriptors);
  ApprovalPage approval(io, *store, shares.approval_page);
  if (auto failed = approval.listen(options.approval_port)) {
    log_error("refusing to start: approval page on port ", options.approval_port, ": ", *failed);
    return 1;
  }
  services.set_approval_origin(approval.origin());
  HttpServer server(router, instance.take_listener(), shares.private_socket,
                    static_cast<std::size_t>(options.threads));

  boost::asio::signal_set signals(io, SIGTERM, SIGINT);
  signals.async_wait([&](boost::system::error_code ec, int signal) {
    if (ec) return;
    log_info("stopping on signal ", signal);
    server.stop();
    approval.stop();
    io.stop();
  });
  server.start();
  approval.start();
  log_info("serving ", instance.socket_path().string(), "; approval page ", approval.origin(),
           "/activate; database ", database.string(), options.demo ? "; demo data" : "");

  std::vector<std::thread> workers;
  for (int i = 1; i < options.threads; ++i) workers.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : workers) t.join();
  log_info("stopped");
  return 0;
}

}  // namespace orvak::runtime
