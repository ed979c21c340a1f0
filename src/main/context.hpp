#pragma once
// The built-in context: identity, the main window entry, the content-security policy, the
// command permissions and the tray item from config/tolvi.json, with the icons and the
// embedded page that our scheme serves. All of it is compiled into the program; nothing
// is read from files at run time.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main/assets.hpp"
#include "orvak/result.hpp"
#include "platform/shell.hpp"

namespace tolvi::shell {

struct Identity {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
};

// The commands that the local pages of some windows may call.
struct Capability {
  std::string identifier;
  std::vector<std::string> windows;  // window labels
  bool local_only = true;            // only pages of the app origin
  std::vector<std::string> commands;

  bool permits(std::string_view command, std::string_view window_label,
               std::string_view page_url) const;
};

struct BuiltinContext {
  Identity identity;
  platform::WindowConfig window;
  platform::TrayConfig tray;
  std::vector<Capability> capabilities;
  // "'sha256-...'" of every script the window injects.
  std::vector<std::string> script_hashes;
  // The policy that every HTML page is served with, the script hashes added.
  std::string content_security_policy;
  std::span<const Asset> assets;

  bool permits(std::string_view command, std::string_view window_label,
               std::string_view page_url) const;
};

// Assembles the context from the embedded configuration, page and icons; the error says
// what is missing or damaged.
orvak::Result<BuiltinContext, std::string> build_context(std::span<const Asset> assets,
                                                         std::string_view config_json,
                                                         std::string_view icon_png,
                                                         std::string_view icon_rgba);

// "'sha256-" + Base64 of the script's SHA-256 + "'".
std::string script_hash(std::string_view script);

// Answers a request of our scheme from the asset table.
platform::SchemeResponse serve_asset(const BuiltinContext& context, std::string_view path);

}  // namespace tolvi::shell
