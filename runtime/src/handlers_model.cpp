// The local model: its report, saving a choice, testing it, and listing a provider's
// models. Provider keys are stored only in the private database and never answered.

#include "handlers.hpp"
#include "local_model.hpp"
#include "log.hpp"
#include "orvak/url.hpp"

namespace orvak::runtime::handlers {

namespace {

ModelSources sources(const Context& ctx) {
  return ModelSources{ctx.services.config().model_env, ctx.services.config().model_env_file};
}

bool is_loopback_http(const std::string& base_url) {
  auto url = parse_url(base_url);
  if (!url || url->scheme != "http") return false;
  return (url->host_kind == HostKind::domain && url->host == "localhost") ||
         (url->host_kind == HostKind::ipv4 && (url->ipv4 >> 24) == 127) ||
         (url->host_kind == HostKind::ipv6 && url->host == "[::1]");
}

// A provider entered by hand: "format", "base_url" and an optional "key", nothing else.
Provider manual_provider(const Json& value, unsigned invalid_status) {
  if (!value.is_object()) throw bad_request();
  // An unknown member is refused, so a misspelt "key" is reported instead of being taken for a
  // missing one.
  for (const auto& [name, unused] : value.items()) {
    if (name != "format" && name != "base_url" && name != "key") throw bad_request();
  }
  Provider p;
  p.source = "desktop";
  p.format = required_string(value, "format");
  if (p.format != "openai" && p.format != "anthropic") throw bad_request();
  p.base_url = required_string(value, "base_url");
  while (!p.base_url.empty() && p.base_url.back() == '/') p.base_url.pop_back();
  p.key = member_string(value, "key");
  // The status is the caller's choice: 422 when saving, 400 when listing models.
  if (!valid_provider_url(p.base_url) || (p.key && !valid_provider_key(*p.key))) {
    throw ApiError(invalid_status, "invalid_model_connection");
  }
  return p;
}

// Without a key, the saved manual key is used again, but only for the same protocol
// and address.
void reuse_saved_key(Provider& p, const ModelState& state) {
  if (p.key || !state.manual) return;
  // Both must match exactly. Otherwise a key saved for one address would be sent to another one
  // that the request names.
  if (state.manual->format == p.format && state.manual->base_url == p.base_url) {
    p.key = state.manual->key;
  }
}

}  // namespace

ApiResponse model_report(Context& ctx) {
  auto read = ctx.read_access();
  return ApiResponse::json(orvak::runtime::model_report(load_model_state(read.db), sources(ctx)));
}

// Replaces the whole choice, so both members must be present even when null. A null "manual"
// clears the saved provider together with its key, and a manual provider is accepted only with a
// model.
ApiResponse model_save(Context& ctx) {
  Json body = ctx.body_object();
  for (const auto& [name, unused] : body.items()) {
    if (name != "model" && name != "manual") throw bad_request();
  }
  if (!body.contains("model") || !body.contains("manual")) throw bad_request();
  std::optional<std::string> model = member_string(body, "model");
  if (model && !valid_model_id(*model)) throw ApiError(422, "invalid_model");
  std::optional<Provider> manual;
  if (!body["manual"].is_null()) manual = manual_provider(body["manual"], 422);
  if (manual && !model) throw ApiError(422, "invalid_model");

  auto lock = ctx.services.store().lock();
  Db& db = ctx.services.store().db();
  Txn txn(db);
  // Read before the update, which overwrites the saved key, and under the same lock, so the key
  // reused is the one in force.
  ModelState state = load_model_state(db);
  if (manual) {
    reuse_saved_key(*manual, state);
    // Asked only after the saved key has been tried: a client can save again without resending the
    // key.
    if (!manual->key && !is_loopback_http(manual->base_url)) {
      throw ApiError(422, "model_catalog_key_required");
    }
  }
  // Raising the version lets a model_check that is still running notice the save. The earlier
  // check result is cleared because it belonged to the old settings.
  db.run(
      "UPDATE local_model SET default_model = ?, manual_format = ?, manual_base_url = ?, "
      "manual_key = ?, version = version + 1, check_fingerprint = NULL, check_status = NULL "
      "WHERE id = 1",
      model, manual ? std::optional<std::string>(manual->format) : std::nullopt,
      manual ? std::optional<std::string>(manual->base_url) : std::nullopt,
      manual ? manual->key : std::nullopt);
  txn.commit();
  log_info("local model settings saved (", manual ? "manual provider" : "automatic", ")");
  return ApiResponse::json(orvak::runtime::model_report(load_model_state(db), sources(ctx)));
}

// Runs in three steps: take a snapshot under the lock, test without it, then lock again and store
// the result only if the settings are still those tested.
ApiResponse model_check(Context& ctx) {
  ModelSources src = sources(ctx);
  ModelState state;
  std::optional<Provider> provider;
  {
    auto lock = ctx.services.store().lock();
    state = load_model_state(ctx.services.store().db());
    provider = provider_in_effect(state, src);
    // Nothing to test without a usable provider and model: the report says why.
    std::string before = model_status(state, provider);
    if (before == "missing" || before == "invalid" || before == "model_missing") {
      return ApiResponse::json(orvak::runtime::model_report(state, src));
    }
  }
  // The test runs without the store's lock: a provider may take seconds to answer.
  auto timeout = std::min(ctx.services.config().provider_timeout, std::chrono::milliseconds(12000));
  std::string status = probe_model(*provider, timeout);

  auto lock = ctx.services.store().lock();
  Db& db = ctx.services.store().db();
  Txn txn(db);
  ModelState now = load_model_state(db);
  auto now_provider = provider_in_effect(now, src);
  // The version catches saves made during the test, even one that put back the same values. The
  // fingerprint covers the provider in effect, which depends on the model sources as well as on
  // the saved row.
  if (now.version != state.version || !now_provider ||
      check_fingerprint(*now_provider) != check_fingerprint(*provider)) {
    throw conflict("model_settings_changed");
  }
  // The fingerprint is stored beside the status, so the result stays tied to the provider that was
  // tested.
  db.run("UPDATE local_model SET check_fingerprint = ?, check_status = ? WHERE id = 1",
         check_fingerprint(*provider), status);
  txn.commit();
  log_info("local model checked: ", status);
  return ApiResponse::json(orvak::runtime::model_report(load_model_state(db), src));
}

// Lists the models of a provider that need not be saved yet. The lock is held only while the saved
// key is looked up, and the request to the provider runs without it.
ApiResponse model_catalog(Context& ctx) {
  Json body = ctx.body_object();
  Provider p = manual_provider(body, 400);
  {
    auto lock = ctx.services.store().lock();
    reuse_saved_key(p, load_model_state(ctx.services.store().db()));
  }
  if (!p.key && !is_loopback_http(p.base_url)) throw bad_request("model_catalog_key_required");
  CatalogResult catalog =
      fetch_catalog(p.format, p.base_url, p.key, ctx.services.config().provider_timeout);
  // Missing models mean the fetch failed, and its own status and code are then passed on as the
  // refusal.
  if (!catalog.models) throw ApiError(catalog.status, catalog.code);
  return ApiResponse::json(std::move(*catalog.models));
}

}  // namespace orvak::runtime::handlers
