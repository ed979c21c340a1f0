#pragma once
// The default model and provider of the agents on this computer: where the provider
// comes from (a manual setting, the daemon's environment, its private configuration
// file), the report shown to the user, and reading a provider's model list.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "orvak/json.hpp"
#include "sqlite.hpp"

namespace orvak::runtime {

struct Provider {
  std::string source;  // "desktop", "environment" or "file"
  std::string format;  // "openai" or "anthropic"
  std::string base_url;
  std::optional<std::string> model;
  std::optional<std::string> key;
};

struct ModelState {
  std::optional<std::string> default_model;
  std::optional<Provider> manual;
  std::int64_t version = 0;
  std::optional<std::string> check_fingerprint;
  std::optional<std::string> check_status;
};

struct ModelSources {
  std::map<std::string, std::string> env;  // the daemon's own environment
  std::filesystem::path env_file;
};

ModelState load_model_state(Db& db);
std::optional<Provider> provider_in_effect(const ModelState& state, const ModelSources& sources);
Json model_report(const ModelState& state, const ModelSources& sources);
// The status that a report shows before any check: missing, invalid, model_missing or
// unverified (or the stored check result when it is for the same settings).
std::string model_status(const ModelState& state, const std::optional<Provider>& provider);
std::string check_fingerprint(const Provider& provider);

// An https address, or http to this computer; no credentials, query or fragment.
bool valid_provider_url(const std::string& url);
bool valid_model_id(const std::string& id);
bool valid_provider_key(const std::string& key);

struct CatalogResult {
  std::optional<Json> models;  // {"models": [...]} on success
  unsigned status = 0;         // the refusal otherwise
  std::string code;
};
// Sends the provider one small inference request for the model, as an agent would, and
// answers with the status it earns: "connected" for an answer, "rejected" when the key is
// refused, "unavailable" otherwise. A model list alone proves no model works.
std::string probe_model(const Provider& provider, std::chrono::milliseconds timeout);

// Reads every page of a provider's model list within the time-out.
CatalogResult fetch_catalog(const std::string& format, const std::string& base_url,
                            const std::optional<std::string>& key,
                            std::chrono::milliseconds timeout);

}  // namespace orvak::runtime
