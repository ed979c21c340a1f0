#include "main/context.hpp"

#include "main/app.hpp"
#include "main/document.hpp"
#include "orvak/crypto.hpp"
#include "platform/bridge_shim.hpp"

namespace tolvi::shell {

namespace {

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

}  // namespace

std::string script_hash(std::string_view script) {
  orvak::Sha256 digest = orvak::sha256(script);
  return "'sha256-" + base64(digest) + "'";
}

std::string content_security_policy(std::span<const std::string> script_hashes) {
  std::string scripts = "'self'";
  for (const std::string& hash : script_hashes) scripts += " " + hash;
  return "default-src 'none'; script-src " + scripts +
         "; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' " +
         std::string(kAvatarOrigin) + "; connect-src " + std::string(kIpcSources) +
         "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

orvak::Result<BuiltinContext, std::string> build_context(std::span<const Asset> assets,
                                                         std::string_view icon_png,
                                                         std::string_view icon_rgba) {
  BuiltinContext context;
  const Asset* index = find_asset(assets, kIndexPath);
  if (!index || index->path != kIndexPath) return orvak::err(std::string("no embedded index.html"));
  if (icon_png.empty()) return orvak::err(std::string("no embedded tray icon"));
  if (icon_rgba.size() != kIconSize * kIconSize * 4)
    return orvak::err(std::string("the window icon is not 32 x 32 RGBA"));
  context.assets = assets;

  platform::WindowConfig& window = context.window;
  window.label = std::string(kMainWindow);
  window.title = std::string(kIdentity.product_name);
  window.width = 1040;
  window.height = 700;
  window.min_width = 680;
  window.min_height = 500;
  window.visible = true;
  window.url = std::string(kAppOrigin) + "index.html";
  window.scripts = {std::string(platform::kBridgeShim)};
  window.icon_rgba.assign(icon_rgba.begin(), icon_rgba.end());
  window.icon_size = kIconSize;

  for (const std::string& script : window.scripts)
    context.script_hashes.push_back(script_hash(script));
  context.content_security_policy = content_security_policy(context.script_hashes);

  platform::TrayConfig& tray = context.tray;
  tray.id = std::string(kTrayId);
  tray.tooltip = std::string(kIdentity.product_name);
  tray.icon_png.assign(icon_png.begin(), icon_png.end());
  tray.menu = {{"show", "Open TOLVI", ""}, {"quit", "Quit TOLVI", "CmdOrCtrl+Q"}};
  return context;
}

bool command_permitted(std::string_view command, std::string_view window_label,
                       std::string_view page_url) {
  if (command != "desktop" || window_label != kMainWindow) return false;
  auto url = orvak::parse_url(page_url);
  return url && allowed_navigation(*url, app_origin());
}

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
  if (asset->mime_type == "text/html") {
    response.mime_type = "text/html; charset=utf-8";
    response.headers.emplace_back("Content-Security-Policy", context.content_security_policy);
  }
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  return response;
}

}  // namespace tolvi::shell
