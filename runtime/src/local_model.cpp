/*
 * Works out which provider and model agents use, rates that choice with a status string, and
 * contacts the provider to test a model or list its models. load_model_state reads the one
 * settings row, provider_in_effect combines it with the environment and the env file, and
 * model_report and model_status work from the result. The status is computed without network
 * traffic: only probe_model and fetch_catalog send requests. Those two take their settings as
 * arguments and store nothing.
 */
#include "local_model.hpp"

#include <set>

#include "orvak/crypto.hpp"
#include "orvak/encoding.hpp"
#include "orvak/paths.hpp"
#include "orvak/unicode.hpp"
#include "orvak/url.hpp"
#include "provider_client.hpp"

namespace orvak::runtime {

namespace {

// Bounds on what a model list may make fetch_catalog request and hold. Exactly 20 pages and 5000
// models are accepted, and one more of either refuses the whole list. kPageLimit is 8388608 bytes
// for one reply, and probe_model passes it too.
constexpr std::size_t kMaxModels = 5000;
constexpr int kMaxPages = 20;
constexpr std::size_t kPageLimit = 8 * 1024 * 1024;

std::string strip_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// A file that can't be read gives an empty map, the same as a file without settings. Lines without
// "=" are skipped, and text after a value is kept: A=b # c yields "b # c".
std::map<std::string, std::string> read_env_file(const std::filesystem::path& path) {
  std::map<std::string, std::string> out;
  auto bytes = read_private(path, 64 * 1024);
  if (!bytes.ok()) return out;
  std::string_view text = bytes.value();
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string line(text.substr(0, end));
    // A last line without a newline is still read; the empty view then ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = trim_white_space(line);
    if (line.empty() || line[0] == '#') continue;
    // Accepts lines written for a shell. The second trim removes extra spaces between "export" and
    // the name.
    if (line.rfind("export ", 0) == 0) line = trim_white_space(line.substr(7));
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string name = trim_white_space(line.substr(0, eq));
    std::string value = trim_white_space(line.substr(eq + 1));
    // The size test stops a lone quote from counting as both the opening and the closing one. Only
    // one matching pair is removed, and escapes inside it stay as written.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    out[name] = value;
  }
  return out;
}

// A provider exists only where its API key is set; a base URL or model alone gives nullopt.
std::optional<Provider> provider_from(const std::map<std::string, std::string>& vars,
                                      const std::string& source) {
  // An empty variable counts as unset, so a blank OPENAI_API_KEY neither selects OpenAI nor hides
  // an Anthropic key.
  auto get = [&](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };
  auto preferred = get("ORVAK_MODEL_PROVIDER");
  auto openai = get("OPENAI_API_KEY");
  auto anthropic = get("ANTHROPIC_API_KEY");
  Provider p;
  p.source = source;
  p.model = get("ORVAK_MODEL");
  // With both keys set, OpenAI wins unless the preference is exactly "anthropic". With one key the
  // preference has no effect.
  bool use_anthropic = anthropic && (!openai || (preferred && *preferred == "anthropic"));
  if (use_anthropic) {
    p.format = "anthropic";
    p.key = anthropic;
    p.base_url = get("ANTHROPIC_BASE_URL").value_or("https://api.anthropic.com");
  } else if (openai) {
    p.format = "openai";
    p.key = openai;
    p.base_url = get("OPENAI_BASE_URL").value_or("https://api.openai.com/v1");
  } else {
    return std::nullopt;
  }
  p.base_url = strip_trailing_slashes(p.base_url);
  return p;
}

// Leaves the key out, so a report built from this doesn't disclose it.
Json provider_info(const Provider& p) {
  return Json{{"source", p.source},
              {"format", p.format},
              {"base_url", p.base_url},
              {"model", p.model ? Json(*p.model) : Json(nullptr)}};
}

bool is_loopback_http(const Url& url) {
  if (url.scheme != "http") return false;
  if (url.host_kind == HostKind::domain) return url.host == "localhost";
  if (url.host_kind == HostKind::ipv4) return (url.ipv4 >> 24) == 127;
  if (url.host_kind == HostKind::ipv6) return url.host == "[::1]";
  return false;
}

// For display names, which may hold any valid UTF-8 except control characters. The limit of 256
// counts bytes, not characters.
bool valid_model_name(const std::string& name) {
  if (name.size() > 256 || trim_white_space(name).empty()) return false;
  auto points = decode_utf8(name);
  if (!points) return false;
  for (char32_t c : *points) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return false;
  }
  return true;
}

CatalogResult refusal(unsigned status, const char* code) {
  CatalogResult r;
  r.status = status;
  r.code = code;
  return r;
}

}  // namespace

// Without a stored row the defaults stand, with version 0. A manual provider needs both format and
// base URL; its key may be null.
ModelState load_model_state(Db& db) {
  ModelState state;
  auto s = db.query(
      "SELECT default_model, manual_format, manual_base_url, manual_key, version, "
      "check_fingerprint, check_status FROM local_model WHERE id = 1");
  if (!s.step()) return state;
  state.default_model = s.opt_text(0);
  if (!s.is_null(1) && !s.is_null(2)) {
    state.manual = Provider{"desktop", s.text(1), s.text(2), state.default_model, s.opt_text(3)};
  }
  state.version = s.int64(4);
  state.check_fingerprint = s.opt_text(5);
  state.check_status = s.opt_text(6);
  return state;
}

// A manual provider replaces the other sources entirely. Environment and file are not merged
// either: once the environment yields a provider, the file isn't read.
std::optional<Provider> provider_in_effect(const ModelState& state, const ModelSources& sources) {
  if (state.manual) return state.manual;
  auto p = provider_from(sources.env, "environment");
  if (!p) p = provider_from(read_env_file(sources.env_file), "file");
  // The stored default overrides ORVAK_MODEL. A manual provider already received it in
  // load_model_state.
  if (p && state.default_model) p->model = state.default_model;
  return p;
}

// Covers every setting that affects a check, the key included, so changing one of them makes a
// stored result stale. The newlines keep "ab" + "c" distinct from "a" + "bc". An unset model or
// key hashes like an empty one.
std::string check_fingerprint(const Provider& p) {
  return digest(p.format + '\n' + p.base_url + '\n' + p.model.value_or("") + '\n' +
                p.key.value_or(""));
}

// The first problem found decides: a bad URL is reported as "invalid" even when the model is
// missing too.
std::string model_status(const ModelState& state, const std::optional<Provider>& provider) {
  if (!provider) return "missing";
  if (!valid_provider_url(provider->base_url)) return "invalid";
  if (provider->key && !valid_provider_key(*provider->key)) return "invalid";
  if (!provider->model) return "model_missing";
  if (!valid_model_id(*provider->model)) return "invalid";
  // A stored result counts only for the exact settings it was earned with; otherwise the status
  // falls back to "unverified".
  if (state.check_fingerprint && state.check_status &&
      *state.check_fingerprint == check_fingerprint(*provider)) {
    return *state.check_status;
  }
  return "unverified";
}

Json model_report(const ModelState& state, const ModelSources& sources) {
  auto provider = provider_in_effect(state, sources);
  // Without a provider the stored default model is still shown.
  std::optional<std::string> model = provider ? provider->model : state.default_model;
  return Json{{"env_file", sources.env_file.string()},
              {"default_model", model ? Json(*model) : Json(nullptr)},
              {"manual", state.manual ? provider_info(*state.manual) : Json(nullptr)},
              {"provider", provider ? provider_info(*provider) : Json(nullptr)},
              {"status", model_status(state, provider)}};
}

bool valid_provider_url(const std::string& text) {
  if (text.empty() || text.size() > 2048) return false;
  auto url = parse_url(text);
  // Request paths are appended to this text, so after a query such as "?x=1" the added "/models"
  // would become part of the query.
  if (!url || url->has_credentials() || url->query || url->fragment) return false;
  if (url->scheme == "https")
    return url->host_kind == HostKind::domain || url->host_kind == HostKind::ipv4 ||
           url->host_kind == HostKind::ipv6;
  return is_loopback_http(*url);
}

// Accepts 1 to 192 ASCII characters, starting with a letter or digit: "org/model:7b" passes,
// "-model" does not.
bool valid_model_id(const std::string& id) {
  if (id.empty() || id.size() > 192) return false;
  auto alnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (!alnum(id[0])) return false;
  for (char c : id) {
    if (!alnum(c) && c != '-' && c != '.' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

bool valid_provider_key(const std::string& key) {
  if (key.empty() || key.size() > 4096) return false;
  for (char c : key) {
    // Leaves 0x21 to 0x7e, so no space or line break can enter the request header. Bytes from 0x80
    // fail either way: they are negative where char is signed and above 0x7f where it is unsigned.
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

std::string probe_model(const Provider& provider, std::chrono::milliseconds timeout) {
  if (!provider.model) return "unavailable";
  std::string base = strip_trailing_slashes(provider.base_url);
  Json sample{{"model", *provider.model},
              {"max_tokens", 1},
              {"messages", Json::array({Json{{"role", "user"}, {"content", "Reply with OK."}}})}};
  std::string url;
  Headers headers;
  if (provider.format == "anthropic") {
    bool versioned = base.size() >= 3 && base.compare(base.size() - 3, 3, "/v1") == 0;
    url = base + (versioned ? "/messages" : "/v1/messages");
    if (provider.key) headers.emplace_back("x-api-key", *provider.key);
    headers.emplace_back("anthropic-version", "2023-06-01");
  } else {
    url = base + "/chat/completions";
    if (provider.key) headers.emplace_back("authorization", "Bearer " + *provider.key);
  }
  auto reply = http_post(url, headers, sample.dump(), timeout, kPageLimit);
  if (!reply.ok()) return "unavailable";
  unsigned status = reply.value().status;
  if (status == 401 || status == 403) return "rejected";
  if (status != 200) return "unavailable";
  auto parsed = read_json(reply.value().body);
  // A 200 alone isn't enough: a web page served in place of the API isn't a JSON object and counts
  // as "unavailable".
  return parsed.ok() && parsed.value().is_object() ? "connected" : "unavailable";
}

// All or nothing: a failure on a later page discards the models already collected.
CatalogResult fetch_catalog(const std::string& format, const std::string& base_url,
                            const std::optional<std::string>& key,
                            std::chrono::milliseconds timeout) {
  // One deadline spans all pages, and each request gets only the time that is left. With 10
  // seconds in total and 7 spent, the next page has 3.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string base = strip_trailing_slashes(base_url);
  std::string first;
  Headers headers;
  if (format == "anthropic") {
    bool versioned = base.size() >= 3 && base.compare(base.size() - 3, 3, "/v1") == 0;
    first = base + (versioned ? "/models" : "/v1/models") + "?limit=1000";
    if (key) headers.emplace_back("x-api-key", *key);
    headers.emplace_back("anthropic-version", "2023-06-01");
  } else {
    first = base + "/models";
    if (key) headers.emplace_back("authorization", "Bearer " + *key);
  }

  Json models = Json::array();
  std::set<std::string> seen;
  std::string url = first;
  for (int page = 0;; ++page) {
    // Pages 0 to 19 are fetched; this refuses only when the twentieth still announces more.
    if (page == kMaxPages) return refusal(502, "model_catalog_limit");
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return refusal(504, "model_catalog_timeout");
    auto reply = http_get(url, headers, left, kPageLimit);
    if (!reply.ok()) {
      switch (reply.error()) {
        case FetchError::timeout:
          return refusal(504, "model_catalog_timeout");
        case FetchError::too_large:
          return refusal(502, "model_catalog_limit");
        case FetchError::invalid_url:
          return refusal(400, "invalid_model_connection");
        case FetchError::protocol:
          return refusal(502, "model_catalog_malformed");
        case FetchError::unreachable:
          return refusal(502, "model_catalog_unavailable");
      }
    }
    unsigned status = reply.value().status;
    // The provider's 401 or 403 is turned into 422 instead of being passed through.
    if (status == 401 || status == 403) return refusal(422, "model_catalog_rejected");
    if (status == 404 || status == 405 || status == 501) {
      return refusal(422, "model_catalog_unsupported");
    }
    if (status != 200) return refusal(502, "model_catalog_unavailable");
    auto parsed = read_json(reply.value().body);
    if (!parsed.ok() || !parsed.value().is_object()) return refusal(502, "model_catalog_malformed");
    const Json& body = parsed.value();
    auto data = body.find("data");
    if (data == body.end() || !data->is_array()) return refusal(502, "model_catalog_malformed");
    for (const Json& entry : *data) {
      // An unusable entry is skipped and doesn't spoil the rest of the list.
      if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string()) continue;
      std::string id = entry["id"].get<std::string>();
      if (!valid_model_id(id) || seen.count(id)) continue;
      // The id serves as the name unless display_name, or failing that name, holds a valid one.
      std::string name = id;
      for (const char* member : {"display_name", "name"}) {
        auto it = entry.find(member);
        if (it != entry.end() && it->is_string() && valid_model_name(it->get<std::string>())) {
          name = it->get<std::string>();
          break;
        }
      }
      // A catalogue never echoes the key it was read with.
      if (key && !key->empty() &&
          (id.find(*key) != std::string::npos || name.find(*key) != std::string::npos)) {
        continue;
      }
      seen.insert(id);
      models.push_back(Json{{"id", id}, {"name", name}});
      if (models.size() > kMaxModels) return refusal(502, "model_catalog_limit");
    }
    // A missing or non-boolean has_more means this was the last page.
    auto more = body.find("has_more");
    bool has_more = more != body.end() && more->is_boolean() && more->get<bool>();
    if (!has_more) break;
    auto last = body.find("last_id");
    if (last == body.end() || !last->is_string() || last->get<std::string>().empty()) {
      return refusal(502, "model_catalog_malformed");
    }
    std::string cursor = form_urlencode(last->get<std::string>());
    // Built from the first URL so that cursors don't pile up. The Anthropic one already carries
    // "?limit=1000" and therefore continues with "&".
    url = format == "anthropic" ? first + "&after_id=" + cursor : first + "?after=" + cursor;
  }
  CatalogResult result;
  result.models = Json{{"models", std::move(models)}};
  return result;
}

}  // namespace orvak::runtime
