/*
 * Builds the program's context from configuration text, icons and the asset table, then answers
 * from it whether a page may call a command and what a request path returns. build_context reads
 * the JSON through one Reader, whose error makes later reads yield empty values, so a single check
 * near the end covers them. Script hashes must be computed before the policy text, which takes
 * them into script-src. That policy goes out with the HTML responses of serve_asset. The
 * permission checks use the capabilities collected during the build.
 */
#include "main/context.hpp"

#include <algorithm>
#include <exception>
#include <map>

#include "main/document.hpp"
#include "orvak/crypto.hpp"
#include "orvak/json.hpp"
#include "platform/bridge_shim.hpp"

namespace tolvi::shell {

namespace {

using orvak::Json;

// Three bytes become four digits of six bits; a rest of one or two bytes is filled with zero bits
// and padded with "=". The single byte 0x4D gives v = 0x4D0000, digits 19 and 16, and so "TQ==".
std::string base64(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += kDigits[v >> 6 & 63];
    out += kDigits[v & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    unsigned v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
    out += kDigits[v >> 18 & 63];
    out += kDigits[v >> 12 & 63];
    out += rest == 2 ? kDigits[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

constexpr int kIconSize = 32;

// Typed access that reports the first missing or mistyped member.
struct Reader {
  std::string error;

  // Returns nullptr exactly when error is set, before the call or by it, so callers may go on
  // reading and get empty values. A value that is no JSON object counts as lacking the member.
  // Non-negative integers are parsed as number_unsigned, which is why that type also passes for
  // number_integer.
  const Json* member(const Json& object, const char* name, Json::value_t type) {
    if (!error.empty()) return nullptr;
    auto found = object.is_object() ? object.find(name) : object.end();
    bool matches = found != object.end() &&
                   (found->type() == type || (type == Json::value_t::number_integer &&
                                              found->type() == Json::value_t::number_unsigned));
    if (!matches) {
      error = std::string("configuration member \"") + name + "\" is missing or mistyped";
      return nullptr;
    }
    return &*found;
  }
  std::string text(const Json& object, const char* name) {
    const Json* value = member(object, name, Json::value_t::string);
    return value ? value->get<std::string>() : std::string();
  }
  // A number outside 0 to 100000 comes back as 0 without setting error, so 100001 and -1 both read
  // as 0. The range test also keeps get<int>() from narrowing.
  int number(const Json& object, const char* name) {
    const Json* value = member(object, name, Json::value_t::number_integer);
    return value && value->is_number_integer() && *value >= 0 && *value <= 100000
               ? value->get<int>()
               : 0;
  }
  bool flag(const Json& object, const char* name) {
    const Json* value = member(object, name, Json::value_t::boolean);
    return value && value->get<bool>();
  }
  std::vector<std::string> texts(const Json& object, const char* name) {
    std::vector<std::string> out;
    const Json* value = member(object, name, Json::value_t::array);
    if (!value) return out;
    for (const Json& item : *value) {
      if (!item.is_string()) {
        error = std::string("configuration member \"") + name + "\" must hold texts";
        return {};
      }
      out.push_back(item.get<std::string>());
    }
    return out;
  }
};

// Joins the directives into a header value: [["img-src", ["'self'", "data:"]], ["script-src",
// ["'self'"]]] becomes "img-src 'self' data:; script-src 'self'" followed by the hashes. The
// caller has already checked that directives is an array.
std::string policy_text(const Json& directives, std::span<const std::string> script_hashes,
                        Reader& reader) {
  std::string out;
  bool has_script_src = false;
  for (const Json& directive : directives) {
    if (!directive.is_array() || directive.size() != 2 || !directive[0].is_string() ||
        !directive[1].is_array()) {
      reader.error = "a content-security directive must be [name, [sources]]";
      return {};
    }
    std::string name = directive[0].get<std::string>();
    if (!out.empty()) out += "; ";
    out += name;
    for (const Json& source : directive[1]) {
      if (!source.is_string()) {
        reader.error = "content-security sources must be texts";
        return {};
      }
      out += ' ';
      out += source.get<std::string>();
    }
    if (name == "script-src") {
      has_script_src = true;
      for (const std::string& hash : script_hashes) out += " " + hash;
    }
  }
  // Hashes are added only to script-src, so without that directive the injected scripts would be
  // listed nowhere; the build fails instead.
  if (!has_script_src) reader.error = "the content-security policy has no script-src";
  return out;
}

}  // namespace

std::string script_hash(std::string_view script) {
  orvak::Sha256 digest = orvak::sha256(script);
  return "'sha256-" + base64(digest) + "'";
}

// Command and window label must match an entry exactly, and an empty list matches nothing. With
// local_only set, the address must also parse and share scheme, host and port with the app origin,
// so an unparsable address is refused.
bool Capability::permits(std::string_view command, std::string_view window_label,
                         std::string_view page_url) const {
  if (std::find(commands.begin(), commands.end(), command) == commands.end()) return false;
  if (std::find(windows.begin(), windows.end(), window_label) == windows.end()) return false;
  if (!local_only) return true;
  auto url = orvak::parse_url(page_url);
  return url && allowed_navigation(*url, app_origin());
}

// One capability has to grant the whole combination: a command listed in one and a window listed
// in another do not add up.
bool BuiltinContext::permits(std::string_view command, std::string_view window_label,
                             std::string_view page_url) const {
  return std::any_of(capabilities.begin(), capabilities.end(), [&](const Capability& c) {
    return c.permits(command, window_label, page_url);
  });
}

// The result keeps the span of assets, not a copy of the records, so the table must outlive it.
orvak::Result<BuiltinContext, std::string> build_context(std::span<const Asset> assets,
                                                         std::string_view config_json,
                                                         std::string_view icon_png,
                                                         std::string_view icon_rgba) {
  const Asset* index = find_asset(assets, kIndexPath);
  // find_asset also tries longer names such as "/index.html.html", so a found record still has to
  // be compared by path.
  if (!index || index->path != kIndexPath) return orvak::err(std::string("no embedded index.html"));
  if (icon_png.empty()) return orvak::err(std::string("no embedded tray icon"));
  if (icon_rgba.size() != kIconSize * kIconSize * 4)
    return orvak::err(std::string("the window icon is not 32 x 32 RGBA"));
  auto parsed = orvak::read_json(config_json, {.max_depth = 16, .refuse_duplicates = true});
  if (!parsed) return orvak::err("the configuration is not JSON: " + parsed.error());
  const Json& config = *parsed;

  BuiltinContext context;
  context.assets = assets;
  Reader reader;

  if (const Json* identity = reader.member(config, "identity", Json::value_t::object)) {
    context.identity = {reader.text(*identity, "product_name"), reader.text(*identity, "version"),
                        reader.text(*identity, "identifier"),
                        reader.text(*identity, "package_name")};
  }

  // The first window entry is the main window.
  const Json* windows = reader.member(config, "windows", Json::value_t::array);
  if (windows && (windows->empty() || !(*windows)[0].is_object()))
    reader.error = "the configuration has no window entry";
  // An empty error here proves that windows is not null and that its first entry is an object,
  // because each failure above sets error.
  if (reader.error.empty()) {
    const Json& entry = (*windows)[0];
    platform::WindowConfig& window = context.window;
    window.label = reader.text(entry, "label");
    window.title = reader.text(entry, "title");
    window.width = reader.number(entry, "width");
    window.height = reader.number(entry, "height");
    window.min_width = reader.number(entry, "min_width");
    window.min_height = reader.number(entry, "min_height");
    window.visible = reader.flag(entry, "visible");
    // The start page is relative to the app origin.
    window.url = std::string(kAppOrigin) + reader.text(entry, "url");
    window.scripts = {std::string(platform::kBridgeShim)};
    window.icon_rgba.assign(icon_rgba.begin(), icon_rgba.end());
    window.icon_size = kIconSize;
  }
  // Must run before policy_text reads script_hashes below; a script added to the list above is
  // then covered without further change.
  for (const std::string& script : context.window.scripts)
    context.script_hashes.push_back(script_hash(script));

  if (const Json* security = reader.member(config, "security", Json::value_t::object)) {
    if (const Json* policy =
            reader.member(*security, "content_security_policy", Json::value_t::array))
      context.content_security_policy = policy_text(*policy, context.script_hashes, reader);
    const Json* permissions = reader.member(*security, "permissions", Json::value_t::object);
    const Json* capabilities = reader.member(*security, "capabilities", Json::value_t::array);
    if (capabilities && permissions) {
      for (const Json& entry : *capabilities) {
        Capability capability;
        capability.identifier = reader.text(entry, "identifier");
        capability.windows = reader.texts(entry, "windows");
        capability.local_only = reader.flag(entry, "local");
        // Turns permission names into commands: an entry naming "p", with "p" defined as {"allow":
        // ["desktop"]}, ends up with the command "desktop". An undefined name fails the build,
        // while a permission without "allow" just grants nothing.
        for (const std::string& name : reader.texts(entry, "permissions")) {
          auto permission = permissions->find(name);
          if (permission == permissions->end() || !permission->is_object()) {
            reader.error = "unknown permission " + name;
            break;
          }
          if (permission->contains("allow")) {
            for (const std::string& command : reader.texts(*permission, "allow"))
              capability.commands.push_back(command);
          }
        }
        context.capabilities.push_back(std::move(capability));
      }
    }
  }

  if (const Json* tray = reader.member(config, "tray", Json::value_t::object)) {
    context.tray.id = reader.text(*tray, "id");
    context.tray.tooltip = reader.text(*tray, "tooltip");
    context.tray.icon_png.assign(icon_png.begin(), icon_png.end());
    if (const Json* menu = reader.member(*tray, "menu", Json::value_t::array)) {
      for (const Json& item : *menu) {
        platform::MenuItem entry{reader.text(item, "id"), reader.text(item, "label"), ""};
        // The accelerator is optional, so its presence is tested first; reader.text would report
        // its absence as an error.
        if (item.is_object() && item.contains("accelerator"))
          entry.accelerator = reader.text(item, "accelerator");
        context.tray.menu.push_back(std::move(entry));
      }
    }
  }

  if (!reader.error.empty()) return orvak::err(std::move(reader.error));
  // An empty text passes the Reader, so the label needs its own test.
  if (context.window.label.empty()) return orvak::err(std::string("the main window has no label"));
  return context;
}

// An unknown path does not give 404, since find_asset falls back to the index page; 404 is left
// for a table without a page and for data that does not decompress to its recorded size.
platform::SchemeResponse serve_asset(const BuiltinContext& context, std::string_view path) {
  platform::SchemeResponse response;
  const Asset* asset = find_asset(context.assets, path);
  std::optional<std::string> body;
  if (asset) body = decompress(*asset);
  if (!body) {
    response.status = 404;
    response.mime_type = "text/plain";
    response.body = "not found";
    return response;
  }
  response.mime_type = std::string(asset->mime_type);
  response.body = std::move(*body);
  // The match is exact, so HTML records must be stored with plain "text/html" to receive the
  // policy header.
  if (asset->mime_type == "text/html") {
    response.mime_type = "text/html; charset=utf-8";
    response.headers.emplace_back("Content-Security-Policy", context.content_security_policy);
  }
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return response;
}

}  // namespace tolvi::shell
