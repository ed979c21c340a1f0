/*
 * Turns JSON about the local model and its provider into records and back, and refuses what
 * doesn't fit. Each deserialize gives read_record a table of members and a callback that stores a
 * member by its position in that table, so the table and the callback must keep the same order.
 * What the runtime reports is marked Origin::runtime; what the page sends is not. The two
 * projections read the runtime's answer into a record and write the reply from the record alone,
 * so a member the record lacks can't reach the page.
 */
#include "bridge/local_model.hpp"

#include <array>
#include <unordered_set>

#include "orvak/unicode.hpp"

namespace tolvi::bridge {
namespace {

using orvak::Json;

// The name arrays are indexed by the enumerator's value and also serve read_enum, so their order
// must follow the enum declarations. A new enumerator needs its name at the same position.
constexpr std::array<std::string_view, 2> kFormatNames = {"openai", "anthropic"};
constexpr std::array<std::string_view, 4> kSourceNames = {"environment", "file", "desktop",
                                                          "agent"};
// For example, ModelStatus::connected has the value 4 and kStatusNames[4] is "connected". A status
// inserted on one side only would shift the names after it.
constexpr std::array<std::string_view, 7> kStatusNames = {
    "missing", "model_missing", "invalid", "unverified", "connected", "rejected", "unavailable"};

// A member's position here is the index its callback receives: "format" is 0, "base_url" 1 and
// "key" 2.
constexpr MemberSpec kManualProviderMembers[] = {{"format"}, {"base_url"}, {"key", true}};
constexpr MemberSpec kModelUpdateMembers[] = {{"model"}, {"manual"}};
constexpr MemberSpec kProviderInfoMembers[] = {{"source"}, {"format"}, {"base_url"}, {"model"}};
constexpr MemberSpec kModelReportMembers[] = {
    {"env_file"}, {"default_model"}, {"manual"}, {"provider"}, {"status"}};
constexpr MemberSpec kModelOptionMembers[] = {{"id"}, {"name"}};
constexpr MemberSpec kModelCatalogMembers[] = {{"models"}};

// An error wins over the record, so a partly filled one is dropped and never returned.
template <class T>
Decoded<T> finish(T record, std::optional<DecodeError> error) {
  if (error) return orvak::err(std::move(*error));
  return record;
}

// Writes null for an absent value instead of leaving the member out, so the written object has the
// same members each time.
Json nullable(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json();
}

Json nullable(const std::optional<ProviderInfo>& value) {
  return value ? value->serialize() : Json();
}

// All or nothing: the first element that can't be read ends the reading with its error. Otherwise
// the order of the array is kept.
Decoded<std::vector<ModelOption>> read_models(const Json& value) {
  if (!value.is_array()) return orvak::err(DecodeError::invalid_type(value, "a sequence"));
  std::vector<ModelOption> models;
  models.reserve(value.size());
  for (const Json& element : value) {
    auto model = ModelOption::deserialize(element);
    if (!model) return orvak::err(std::move(model).error());
    models.push_back(std::move(model).value());
  }
  return models;
}

// Plain ASCII ranges, so the result doesn't depend on the locale, and a byte of a multi-byte
// character is refused.
bool is_model_id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '/' || c == ':' || c == '_';
}

bool is_model_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxModelIdBytes) return false;
  const char first = id.front();
  // With the loop below, an id must start with a letter or digit and may use the marks only after
  // that: "gpt-4.1" passes, "-gpt" does not.
  if (first == '-' || first == '.' || first == '/' || first == ':' || first == '_') return false;
  for (const char c : id) {
    if (!is_model_id_byte(c)) return false;
  }
  return true;
}

bool is_model_name(std::string_view name) {
  // A name of nothing but white space is refused, though the name itself is kept untrimmed.
  if (orvak::trim_white_space(name).empty()) return false;
  // The limit counts bytes, not characters: 128 two-byte letters make 256 bytes and pass, 129 make
  // 258 and don't. Testing it here also bounds the text that is decoded next.
  if (name.size() > kMaxModelNameBytes) return false;
  // Control characters are looked for in code points, since some take two bytes in UTF-8. A name
  // that is not valid UTF-8 is refused.
  const auto code_points = orvak::decode_utf8(name);
  if (!code_points) return false;
  for (const char32_t c : *code_points) {
    if (orvak::is_control(c)) return false;
  }
  return true;
}

}  // namespace

// There is no range check, so the value must be one of the declared enumerators. The other two
// overloads rely on the same.
std::string_view json_name(ProviderFormat format) {
  return kFormatNames[static_cast<std::size_t>(format)];
}
std::string_view json_name(ProviderSource source) {
  return kSourceNames[static_cast<std::size_t>(source)];
}
std::string_view json_name(ModelStatus status) {
  return kStatusNames[static_cast<std::size_t>(status)];
}

Decoded<ManualProvider> ManualProvider::deserialize(const Json& value) {
  ManualProvider out;
  auto error =
      read_record(value, {"ManualProvider", kManualProviderMembers},
                  [&](std::size_t index, const Json& member) -> std::optional<DecodeError> {
                    switch (index) {
                      case 0:
                        return store(out.format, read_enum<ProviderFormat>(member, kFormatNames));
                      case 1:
                        return store(out.base_url, read_string(member));
                      // Takes index 2, the last in the table. A member added to the table without
                      // its own case would land here and overwrite the key.
                      default:
                        return store(out.key, read_optional_string(member));
                    }
                  });
  return finish(std::move(out), std::move(error));
}

Json ManualProvider::serialize() const {
  Json out = Json::object();
  out["format"] = json_name(format);
  out["base_url"] = base_url;
  // An absent key is left out, not written as null, unlike the members of ModelUpdate.
  if (key) out["key"] = *key;
  return out;
}

Decoded<ModelUpdate> ModelUpdate::deserialize(const Json& value) {
  ModelUpdate out;
  auto error = read_record(
      value, {"ModelUpdate", kModelUpdateMembers},
      [&](std::size_t index, const Json& member) -> std::optional<DecodeError> {
        if (index == 0) return store(out.model, read_optional_string(member));
        // The nested record goes through its own reader, so its errors and rules are those of a
        // provider read alone.
        return store(out.manual,
                     read_nullable<ManualProvider>(member, ManualProvider::deserialize));
      });
  return finish(std::move(out), std::move(error));
}

Json ModelUpdate::serialize() const {
  return Json{{"model", nullable(model)}, {"manual", manual ? manual->serialize() : Json()}};
}

Decoded<ProviderInfo> ProviderInfo::deserialize(const Json& value) {
  ProviderInfo out;
  // The origin is given twice, to the record and again to each read_enum call, because the
  // callback doesn't take it from the record's description.
  auto error = read_record(
      value, {"ProviderInfo", kProviderInfoMembers, false, Origin::runtime},
      [&](std::size_t index, const Json& member) -> std::optional<DecodeError> {
        switch (index) {
          case 0:
            return store(out.source,
                         read_enum<ProviderSource>(member, kSourceNames, Origin::runtime));
          case 1:
            return store(out.format,
                         read_enum<ProviderFormat>(member, kFormatNames, Origin::runtime));
          case 2:
            return store(out.base_url, read_string(member));
          default:
            return store(out.model, read_optional_string(member));
        }
      });
  return finish(std::move(out), std::move(error));
}

Json ProviderInfo::serialize() const {
  return Json{{"source", json_name(source)},
              {"format", json_name(format)},
              {"base_url", base_url},
              {"model", nullable(model)}};
}

Decoded<ModelReport> ModelReport::deserialize(const Json& value) {
  ModelReport out;
  auto error = read_record(
      value, {"ModelReport", kModelReportMembers, false, Origin::runtime},
      [&](std::size_t index, const Json& member) -> std::optional<DecodeError> {
        switch (index) {
          case 0:
            return store(out.env_file, read_string(member));
          case 1:
            return store(out.default_model, read_optional_string(member));
          case 2:
            // "manual" and "provider" have the same type and reader, so only the index keeps them
            // apart. Swapping the two cases would still compile.
            return store(out.manual,
                         read_nullable<ProviderInfo>(member, ProviderInfo::deserialize));
          case 3:
            return store(out.provider,
                         read_nullable<ProviderInfo>(member, ProviderInfo::deserialize));
          default:
            return store(out.status, read_enum<ModelStatus>(member, kStatusNames, Origin::runtime));
        }
      });
  return finish(std::move(out), std::move(error));
}

Json ModelReport::serialize() const {
  return Json{{"env_file", env_file},
              {"default_model", nullable(default_model)},
              {"manual", nullable(manual)},
              {"provider", nullable(provider)},
              {"status", json_name(status)}};
}

ClientResult<Json> ModelReport::projection(Json answer) {
  // Rebuilding the reply also trims the nested providers to their four members. The reason for a
  // failed read is dropped, and the caller sees only the general error.
  auto report = deserialize(answer);
  if (!report) return orvak::err(client::invalid_response());
  return report->serialize();
}

Decoded<ModelOption> ModelOption::deserialize(const Json& value) {
  ModelOption out;
  auto error = read_record(value, {"ModelOption", kModelOptionMembers, false, Origin::runtime},
                           [&](std::size_t index, const Json& member) {
                             // Both choices are strings of the record, so the conditional yields a
                             // reference and store writes straight into the chosen one.
                             return store(index == 0 ? out.id : out.name, read_string(member));
                           });
  return finish(std::move(out), std::move(error));
}

Decoded<ModelCatalog> ModelCatalog::deserialize(const Json& value) {
  ModelCatalog out;
  auto error = read_record(
      value, {"ModelCatalog", kModelCatalogMembers, false, Origin::runtime},
      [&](std::size_t, const Json& member) { return store(out.models, read_models(member)); });
  return finish(std::move(out), std::move(error));
}

// One bad entry refuses the whole catalogue; nothing is filtered out. The checks run in the order
// of readability, count, then each model's form, key and repeated id.
ClientResult<Json> ModelCatalog::projection(Json answer, std::optional<std::string_view> key) {
  auto catalog = deserialize(answer);
  if (!catalog) return orvak::err(client::invalid_response());
  auto& models = catalog->models;
  // Exactly kMaxCatalogModels entries still pass. The count is tested before any id or name is
  // examined.
  if (models.size() > kMaxCatalogModels) return orvak::err(client::invalid_response());

  // An empty text is found at position 0 of every string, so searching for an empty key would
  // refuse each catalogue that has a model.
  const bool check_key = key && !key->empty();
  // The views point into the strings of `models`, so these must not move or change while the set
  // is in use. That is why the reply is built in a second loop.
  std::unordered_set<std::string_view> ids;
  ids.reserve(models.size());
  for (const ModelOption& model : models) {
    if (!is_model_id(model.id) || !is_model_name(model.name)) {
      return orvak::err(client::invalid_response());
    }
    // A provider that echoes the key back must not hand it to the page.
    if (check_key &&
        (model.id.find(*key) != std::string::npos || model.name.find(*key) != std::string::npos)) {
      return orvak::err(client::invalid_response());
    }
    // Ids are compared byte for byte, so two that differ only in case are both kept.
    if (!ids.insert(model.id).second) return orvak::err(client::invalid_response());
  }

  Json list = Json::array();
  // Reached only when every model has passed. Moving the strings out ends the use of the set
  // above, whose views no longer hold.
  for (ModelOption& model : models) {
    list.push_back(Json{{"id", std::move(model.id)}, {"name", std::move(model.name)}});
  }
  return Json{{"models", std::move(list)}};
}

}  // namespace tolvi::bridge
