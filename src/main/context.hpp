#pragma once
// The built-in configuration: identity, the main window entry, the content-security
// policy, the command permission, the icons, and the embedded page that our scheme
// serves. Nothing is read from files at run time.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "main/assets.hpp"
#include "orvak/result.hpp"
#include "platform/shell.hpp"

namespace tolvi::shell {

struct Identity {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view package_name;
};
inline constexpr Identity kIdentity{"TOLVI", "0.2.67", "com.varnstead.tolvi", "tolvi-desktop"};

inline constexpr std::string_view kTrayId = "tolvi";
inline constexpr std::string_view kAvatarOrigin = "https://avatars.githubusercontent.com";
// Names of our native-call channel for connect-src. Page calls go through the script
// message handler, which the policy does not govern.
inline constexpr std::string_view kIpcSources = "ipc: http://ipc.localhost";

struct BuiltinContext {
  platform::WindowConfig window;
  platform::TrayConfig tray;
  // "'sha256-...'" of every script the window injects.
  std::vector<std::string> script_hashes;
  // The policy that every HTML page is served with.
  std::string content_security_policy;
  std::span<const Asset> assets;
};

// Assembles the context; the error names what is missing or damaged.
orvak::Result<BuiltinContext, std::string> build_context(std::span<const Asset> assets,
                                                         std::string_view icon_png,
                                                         std::string_view icon_rgba);

// The policy with the given script hashes added to script-src.
std::string content_security_policy(std::span<const std::string> script_hashes);

// "'sha256-" + Base64 of the script's SHA-256 + "'".
std::string script_hash(std::string_view script);

// Only the command "desktop", only from the main window, only from our own page.
bool command_permitted(std::string_view command, std::string_view window_label,
                       std::string_view page_url);

// Answers a request of our scheme from the asset table.
platform::SchemeResponse serve_asset(const BuiltinContext& context, std::string_view path);

}  // namespace tolvi::shell
