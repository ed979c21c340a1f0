// The runtime's router in process, over a demo workspace in a temporary database. An
// input is a request as text: "METHOD TARGET", header lines, an empty line, the body.
// "$TOKEN" stands for a signed-in owner's token and "$TOPIC", "$TOPIC_CONV", "$DM",
// "$AGENT", "$USER" for ids of the demo workspace, which are random. The router must answer
// every request with a status and, for a refusal, a code; nothing from a caller may
// make it fail inside (500).

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth.hpp"
#include "demo.hpp"
#include "router.hpp"
#include "services.hpp"
#include "sqlite.hpp"
#include "store.hpp"

namespace {

using namespace orvak::runtime;

constexpr std::string_view kApiBase = "https://api.test.example";

void check(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "broken: %s\n", property);
    std::abort();
  }
}

struct World {
  std::filesystem::path dir;
  std::unique_ptr<Store> store;
  std::unique_ptr<Services> services;
  std::unique_ptr<Router> router;
  std::string token;
  std::vector<std::pair<std::string, std::string>> ids;  // placeholder, id

  // A token of the owner, issued again whenever a request has ended the last one.
  void renew_token() {
    auto lock = store->lock();
    const Workspace ws = store->workspace(kApiBase);
    if (!token.empty() &&
        authenticate(*store, services->tokens(), ws, "Bearer " + token, store->version()))
      return;
    token = issue_token(store->db(), ws, ws.owner_id, 3600).token;
  }
};

World* world = nullptr;

void remove_world() {
  if (!world) return;
  std::error_code ignored;
  std::filesystem::remove_all(world->dir, ignored);
}

std::string_view take_line(std::string_view& rest) {
  const auto end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

void replace_all(std::string& text, std::string_view name, const std::string& value) {
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
    text.replace(at, name.size(), value);
    at += value.size();
  }
}

std::string with_ids(std::string_view value) {
  std::string out(value);
  if (out.find('$') == std::string::npos) return out;
  replace_all(out, "$TOKEN", world->token);
  // Longest names first: "$TOPIC_CONV" before "$TOPIC".
  for (const auto& [name, id] : world->ids) replace_all(out, name, id);
  return out;
}

void find_ids() {
  auto lock = world->store->lock();
  Db& db = world->store->db();
  const std::pair<const char*, const char*> queries[] = {
      {"$TOPIC_CONV", "SELECT conv_id FROM topics ORDER BY rid LIMIT 1"},
      {"$TOPIC", "SELECT id FROM topics ORDER BY rid LIMIT 1"},
      {"$AGENT", "SELECT id FROM agents ORDER BY rid LIMIT 1"},
      {"$USER", "SELECT id FROM users ORDER BY rid DESC LIMIT 1"},
      {"$DM", "SELECT conv_id FROM dms ORDER BY rid LIMIT 1"},
  };
  for (const auto& [name, sql] : queries) {
    Stmt stmt = db.query(sql);
    world->ids.emplace_back(name, stmt.step() ? stmt.text(0) : std::string("none"));
  }
}

ApiRequest read_request(std::string_view text) {
  ApiRequest request;
  const std::string_view first = take_line(text);
  const auto space = first.find(' ');
  request.method = std::string(first.substr(0, space));
  if (space != std::string_view::npos) request.target = with_ids(first.substr(space + 1));
  while (!text.empty()) {
    const std::string_view line = take_line(text);
    if (line.empty()) break;
    const auto colon = line.find(':');
    std::string name(line.substr(0, colon));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    request.headers.emplace(std::move(name), with_ids(value));
  }
  if (!request.headers.count("x-orvak-api-base")) {
    request.headers.emplace("x-orvak-api-base", std::string(kApiBase));
  }
  request.body = with_ids(text);
  return request;
}

// Calls that would reach out to a model provider somewhere on the network.
bool leaves_computer(const ApiRequest& request) {
  return request.target.find("/local/v1/model/") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/router-fuzz.XXXXXX";
  if (!::mkdtemp(pattern)) std::abort();
  world = new World;
  world->dir = pattern;
  RuntimeConfig config;
  config.instance = "fuzz";
  config.pid = ::getpid();
  config.state_dir = world->dir;
  config.sessions = orvak::Sessions(world->dir / "sessions");
  config.model_env_file = world->dir / "model.env";
  config.provider_timeout = std::chrono::milliseconds(200);
  world->store =
      std::make_unique<Store>(world->dir / "runtime.sqlite3", "Fuzz Owner", fill_demo_workspace);
  world->services = std::make_unique<Services>(*world->store, std::move(config));
  world->services->set_approval_origin("http://127.0.0.1:9");
  world->router = std::make_unique<Router>(*world->services);
  world->renew_token();
  find_ids();
  std::atexit(remove_world);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ApiRequest request =
      read_request(std::string_view(reinterpret_cast<const char*>(data), size));
  if (leaves_computer(request)) return 0;
  const ApiResponse response = world->router->handle(request);
  check(response.status >= 200 && response.status <= 599, "every answer has a status");
  check(response.ok() == response.error_code.empty(), "exactly the refusals carry a code");
  check(response.status != 500, "no request makes the router fail inside");
  if (response.body) {
    check(!orvak::write_json(*response.body).empty(), "an answer's body can be written");
  }
  world->renew_token();
  return 0;
}
