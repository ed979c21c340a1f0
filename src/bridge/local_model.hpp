#pragma once
// The default model and provider that the agents on this computer use: what the page
// sends to change or probe it, and the checked replies built from the runtime's answers.
// No reply carries a provider key.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/decode.hpp"
#include "client/error.hpp"
#include "orvak/json.hpp"

namespace tolvi::bridge {

enum class ProviderFormat { openai, anthropic };
enum class ProviderSource { environment, file, desktop, agent };
enum class ModelStatus {
  missing,
  model_missing,
  invalid,
  unverified,
  connected,
  rejected,
  unavailable
};

std::string_view json_name(ProviderFormat format);
std::string_view json_name(ProviderSource source);
std::string_view json_name(ModelStatus status);

// Largest catalogue passed to the page, and the limits of its entries in bytes.
inline constexpr std::size_t kMaxCatalogModels = 5'000;
inline constexpr std::size_t kMaxModelIdBytes = 192;
inline constexpr std::size_t kMaxModelNameBytes = 256;

// A provider entered by hand; read from the page, written to the runtime.
struct ManualProvider {
  ProviderFormat format = ProviderFormat::openai;
  std::string base_url;
  std::optional<std::string> key;

  static Decoded<ManualProvider> deserialize(const orvak::Json& value);
  // "format" and "base_url", and "key" only when given.
  orvak::Json serialize() const;
  bool operator==(const ManualProvider&) const = default;
};

// A new choice of model and provider; both null selects the automatic setting.
struct ModelUpdate {
  std::optional<std::string> model;
  std::optional<ManualProvider> manual;

  static Decoded<ModelUpdate> deserialize(const orvak::Json& value);
  // Both members always, null where not given.
  orvak::Json serialize() const;
  bool operator==(const ModelUpdate&) const = default;
};

// A provider as the runtime reports it.
struct ProviderInfo {
  ProviderSource source = ProviderSource::environment;
  ProviderFormat format = ProviderFormat::openai;
  std::string base_url;
  std::optional<std::string> model;

  static Decoded<ProviderInfo> deserialize(const orvak::Json& value);
  orvak::Json serialize() const;
  bool operator==(const ProviderInfo&) const = default;
};

// The runtime's report on the local model.
struct ModelReport {
  std::string env_file;
  std::optional<std::string> default_model;
  std::optional<ProviderInfo> manual;
  std::optional<ProviderInfo> provider;
  ModelStatus status = ModelStatus::missing;

  static Decoded<ModelReport> deserialize(const orvak::Json& value);
  orvak::Json serialize() const;
  // The page's reply: exactly the five members of the report read from `answer`, or
  // 502 "invalid_response" when it cannot be read.
  static ClientResult<orvak::Json> projection(orvak::Json answer);
  bool operator==(const ModelReport&) const = default;
};

// One model that a provider offers.
struct ModelOption {
  std::string id;
  std::string name;

  static Decoded<ModelOption> deserialize(const orvak::Json& value);
  bool operator==(const ModelOption&) const = default;
};

// The models of one provider.
struct ModelCatalog {
  std::vector<ModelOption> models;

  static Decoded<ModelCatalog> deserialize(const orvak::Json& value);
  // The page's reply {"models": [{"id", "name"}, ...]} in the runtime's order, or 502
  // "invalid_response" when the catalogue cannot be read, breaks a limit, repeats an id,
  // or shows the (non-empty) `key` that was sent to the provider.
  static ClientResult<orvak::Json> projection(orvak::Json answer,
                                              std::optional<std::string_view> key);
  bool operator==(const ModelCatalog&) const = default;
};

}  // namespace tolvi::bridge
