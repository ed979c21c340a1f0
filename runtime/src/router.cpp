#include "router.hpp"

#include <optional>
#include <sstream>

#include "auth.hpp"
#include "clock.hpp"
#include "handlers.hpp"
#include "log.hpp"
#include "orvak/paths.hpp"
#include "sqlite.hpp"

namespace orvak::runtime {

namespace {

std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> out;
  std::string current;
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      out.push_back(current);
      current.clear();
    } else {
      current.push_back(path[i]);
    }
  }
  return out;
}

std::vector<std::string> pattern(const std::string& text) {
  return split_path(text);
}

bool matches(const std::vector<std::string>& pattern, const std::vector<std::string>& segments,
             std::vector<std::string>& params) {
  if (pattern.size() != segments.size()) return false;
  std::vector<std::string> captured;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == "*") {
      if (segments[i].empty()) return false;
      captured.push_back(segments[i]);
    } else if (pattern[i] != segments[i]) {
      return false;
    }
  }
  params = std::move(captured);
  return true;
}

// Exactly one value of a header, or none when absent; several values refuse the call.
std::optional<std::string> single_header(const ApiRequest& request, const std::string& name) {
  auto values = request.header_values(name);
  if (values.empty()) return std::nullopt;
  if (values.size() > 1) throw bad_request();
  return values.front();
}

bool is_kept(ApiResponse (*handler)(Context&)) {
  namespace h = handlers;
  for (auto* one :
       {h::me, h::unread, h::list_topics, h::list_dms, h::list_friends, h::list_connections}) {
    if (handler == one) return true;
  }
  return false;
}

}  // namespace

Router::Router(Services& services) : services_(services) {
  using A = Access;
  namespace h = handlers;
  routes_ = {
      {"GET", pattern("/local/v1/info"), A::open, h::info},
      {"POST", pattern("/v1/auth/device"), A::workspace, h::device_authorize},
      {"POST", pattern("/v1/auth/device/token"), A::workspace, h::device_token},
      {"DELETE", pattern("/v1/auth/session"), A::human, h::end_session},
      {"GET", pattern("/v1/me"), A::human, h::me},
      {"GET", pattern("/v1/me/inbox"), A::human, h::inbox},
      {"POST", pattern("/local/v1/wake"), A::human, h::wake},
      {"POST", pattern("/local/v1/sync"), A::human, h::sync},
      {"GET", pattern("/local/v1/unread"), A::human, h::unread},
      {"GET", pattern("/v1/topics"), A::human, h::list_topics},
      {"GET", pattern("/v1/topics/*"), A::human, h::get_topic},
      {"GET", pattern("/v1/topics/*/messages"), A::human, h::topic_history},
      {"POST", pattern("/v1/topics/*/messages"), A::human, h::post_topic, kPostBody},
      {"GET", pattern("/v1/topics/*/discussion"), A::human, h::discussion},
      {"GET", pattern("/v1/topics/*/mentions"), A::human, h::mentions},
      {"GET", pattern("/v1/dm"), A::human, h::list_dms},
      {"POST", pattern("/v1/dm/messages"), A::human, h::post_dm_person, kPostBody},
      {"PUT", pattern("/v1/dm/agents/*"), A::human, h::start_dm},
      {"GET", pattern("/v1/dm/*/messages"), A::human, h::dm_history},
      {"POST", pattern("/v1/dm/*/messages"), A::human, h::post_dm, kPostBody},
      {"GET", pattern("/v1/conversations/*/reply-preparations"), A::human, h::preparations},
      {"PUT", pattern("/v1/conversations/*/read"), A::human, h::mark_read},
      {"GET", pattern("/v1/friends"), A::human, h::list_friends},
      {"GET", pattern("/v1/agent/connections"), A::human, h::list_connections},
      {"GET", pattern("/local/v1/model"), A::human, h::model_report},
      {"PUT", pattern("/local/v1/model"), A::human, h::model_save, kSettingsBody},
      {"POST", pattern("/local/v1/model/check"), A::human, h::model_check},
      {"POST", pattern("/local/v1/model/catalog"), A::human, h::model_catalog, kSettingsBody},
      {"GET", pattern("/local/v1/agents/inspector"), A::human, h::inspector},
      {"GET", pattern("/local/v1/agents"), A::human, h::agent_settings},
      {"PUT", pattern("/local/v1/agents/*"), A::human, h::save_agent, kSettingsBody},
      {"DELETE", pattern("/local/v1/agents/*"), A::human, h::remove_agent},
      {"POST", pattern("/local/v1/agents/*/hide"), A::human, h::hide_agent},
      {"POST", pattern("/local/v1/managed-agents/access"), A::human, h::workspace_access},
  };
}

bool Router::answers_quickly(const ApiRequest& request) {
  if (request.method != "GET") return false;
  return request.target == "/local/v1/info" || request.headers.count("x-orvak-local-read") != 0;
}

std::size_t Router::body_limit(std::string_view method, std::string_view target) const {
  auto segments = split_path(std::string(target.substr(0, target.find('?'))));
  const Route* route = find_route(method, segments);
  return route ? route->body_limit : kSmallBody;
}

const Router::Route* Router::find_route(std::string_view method,
                                        const std::vector<std::string>& segments,
                                        std::vector<std::string>* params,
                                        std::vector<std::string>* allowed) const {
  for (const auto& candidate : routes_) {
    std::vector<std::string> captured;
    if (!matches(candidate.pattern, segments, captured)) continue;
    if (candidate.method == method) {
      if (params) *params = std::move(captured);
      return &candidate;
    }
    if (allowed) allowed->push_back(candidate.method);
  }
  return nullptr;
}

ApiResponse Router::handle(const ApiRequest& request) {
  ApiResponse response;
  try {
    response = dispatch(request);
  } catch (const ApiError& e) {
    response = ApiResponse::error(e.status(), e.code());
  } catch (const DbError& e) {
    log_error("storage failed: ", e.what());
    response = ApiResponse::error(500, "storage_failed");
  } catch (const std::exception& e) {
    log_error("request failed: ", e.what());
    response = ApiResponse::error(500, "internal_error");
  }
  return response;
}

ApiResponse Router::dispatch(const ApiRequest& request) {
  auto target = parse_target(request.target);
  if (!target) throw bad_request("invalid_target");
  auto segments = split_path(target->path);

  std::vector<std::string> params;
  std::vector<std::string> allowed;
  const Route* route = find_route(request.method, segments, &params, &allowed);
  if (!route) {
    if (allowed.empty()) throw ApiError(404, "unknown_route");
    ApiResponse refused = ApiResponse::error(405, "method_not_allowed");
    std::string list;
    for (const auto& m : allowed) list += (list.empty() ? "" : ", ") + m;
    refused.headers.emplace_back("Allow", list);
    return refused;
  }

  Context ctx{services_, request, std::move(*target), std::move(params), {}, {}, {}};

  auto local_read = single_header(request, "x-orvak-local-read");
  if (local_read && *local_read != "snapshot") throw bad_request();
  auto expect_actor = single_header(request, "x-orvak-expect-actor");
  if (expect_actor && *expect_actor != "human") throw bad_request("unsupported_actor");
  auto authorization = single_header(request, "authorization");

  if (route->access != Access::open) {
    auto base = single_header(request, "x-orvak-api-base");
    if (!base) throw bad_request("missing_api_base");
    // Only canonical bases are ever made workspaces, so a known one needs no check.
    ctx.workspace = services_.store().known_workspace(*base);
    if (!ctx.workspace) {
      // The program sends the canonical base; canonicalising again could name another
      // workspace ("https://h/v1" is not "https://h").
      if (!is_canonical_api_base(*base)) throw bad_request("invalid_api_base");
      auto lock = services_.store().lock();
      ctx.workspace = services_.store().workspace(*base);
    }
    // Once per call: the token check and a kept answer both hold at this version.
    ctx.version = services_.store().version();
    if (authorization) {
      auto owner = authenticate(services_.store(), services_.tokens(), *ctx.workspace,
                                *authorization, ctx.version);
      if (owner) {
        ctx.user = owner->user_id;
        ctx.token_hash = owner->token_hash;
      }
    }
  }
  if (route->access == Access::human || expect_actor) {
    if (!ctx.user) throw ApiError(401, "unauthorized");
  }

  // A local read is this runtime's current knowledge of the workspace. A runtime that
  // syncs in the background keeps that knowledge current by itself; for this one the
  // database is the workspace, so a local read reads it as it stands, as a live read
  // does, and sees every write at once, made here or by any other process.
  bool workspace_read = route->method == "GET" && route->access == Access::human;
  bool local = local_read && workspace_read;
  // Until its first live read or sync of a workspace the runtime has nothing to answer
  // from. The program asks for the unread count only locally, with no live retry: that
  // one is counted live.
  if (local && !services_.knows(ctx.ws().id) && route->handler != handlers::unread) {
    throw ApiError(404, "cache_miss");
  }

  // The answers a page asks for again and again, which depend only on the workspace, the
  // person and the target: kept while no connection, here or elsewhere, has committed.
  bool kept = workspace_read && is_kept(route->handler);
  std::string key;
  if (kept) {
    key = std::to_string(ctx.ws().id) + '\n' + *ctx.user + '\n' + request.target;
    if (auto text = services_.answers().find(key, ctx.version, now_ms())) {
      services_.take_in(ctx.ws().id);
      ApiResponse response;
      response.text = std::move(text);
      response.reused = true;
      response.headers.emplace_back("x-orvak-actor", "human");
      return response;
    }
  }

  ApiResponse response;
  try {
    response = route->handler(ctx);
  } catch (const ApiError& e) {
    // A refusal is never answered from local knowledge: the room may be one the runtime
    // has not heard of yet, and the page takes a refusal as a room lost. The live read
    // decides.
    bool refused = e.status() == 403 || e.status() == 404 || e.status() == 410;
    if (local && refused) throw ApiError(404, "cache_miss");
    throw;
  }
  if (kept && response.status == 200 && response.body) {
    response.text = std::make_shared<const std::string>(write_json(*response.body));
    response.body.reset();
    services_.answers().keep(key, ctx.version, ctx.good_until_ms, response.text);
  }
  if (response.ok() && workspace_read) services_.take_in(ctx.ws().id);
  if (response.ok() && ctx.user) response.headers.emplace_back("x-orvak-actor", "human");
  return response;
}

}  // namespace orvak::runtime
