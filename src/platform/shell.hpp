#pragma once
// Our webview-shell layer: one window with a web view on our own URL scheme, the page's
// native calls, a tray item with a menu, posting work to the main thread and exit. Two
// backends implement it: GTK with WebKitGTK, and a headless one driven by JSON lines.
//
// Threads: run() owns the calling thread as the main thread. Window and tray-creation
// calls belong to the main thread; post(), set_tray_title() and exit() may be called
// from any thread. Every handler runs on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orvak/json.hpp"

namespace tolvi::platform {

// The answer to one native call of the page. The page receives the value, a rejection
// with the error object, or a rejection with the text.
struct Reply {
  enum class Kind { ok, error, rejected };
  Kind kind = Kind::ok;
  orvak::Json value;  // ok: the result; error: the error object
  std::string text;   // rejected: the argument error
  // ok: the result instead of `value` when its maker keeps it and shares it, unchanged.
  std::shared_ptr<const orvak::Json> kept;

  static Reply ok(orvak::Json value) { return {Kind::ok, std::move(value), {}, nullptr}; }
  static Reply ok_kept(std::shared_ptr<const orvak::Json> kept) {
    return {Kind::ok, nullptr, {}, std::move(kept)};
  }
  static Reply error(orvak::Json error) { return {Kind::error, std::move(error), {}, nullptr}; }
  static Reply rejected(std::string text) {
    return {Kind::rejected, nullptr, std::move(text), nullptr};
  }

  // {"ok": value}, {"error": object} or {"rejected": text}. The rvalue form moves the
  // value in: a list answer can be megabytes.
  orvak::Json envelope() const&;
  orvak::Json envelope() &&;
};

// One native call of the page. respond() must be called exactly once, from any thread;
// a call whose document is gone by then is dropped harmlessly.
struct Invocation {
  std::string command;
  orvak::Json args;
  std::string window;    // label of the window whose page called
  std::string page_url;  // that page's address when it called
  std::function<void(Reply)> respond;
};

// A response of our URL scheme.
struct SchemeResponse {
  int status = 200;
  std::string mime_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct WindowConfig {
  std::string label;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool visible = true;
  std::string url;                   // absolute, on our scheme
  std::vector<std::string> scripts;  // injected at document start in the main frame
  // Raw RGBA pixels of a square icon, 4 bytes a pixel.
  std::vector<unsigned char> icon_rgba;
  int icon_size = 0;
};

struct MenuItem {
  std::string id;
  std::string label;
  std::string accelerator;  // "CmdOrCtrl+Q" or empty
};

struct TrayConfig {
  std::string id;
  std::string tooltip;
  std::vector<unsigned char> icon_png;
  // A symbolic icon by name, which hosts may recolour to suit their panel, and its SVG for
  // when it is not installed in an icon theme.
  std::string icon_name;
  std::string icon_svg;
  std::vector<MenuItem> menu;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // None when the question could not be answered.
  virtual std::optional<bool> is_visible() = 0;
  virtual std::optional<bool> is_minimized() = 0;
  // Each command reports whether it was carried out.
  virtual bool minimize() = 0;
  virtual bool unminimize() = 0;
  virtual bool show() = 0;
  virtual bool hide() = 0;
  virtual bool focus() = 0;
  // The web view's current URL.
  virtual std::optional<std::string> url() = 0;
  // Starts a navigation of the web view; the navigation filter still decides.
  virtual bool navigate(const std::string& url) = 0;
};

struct Handlers {
  // Once, when the event loop is ready; false stops the program with the setup-failure
  // message.
  std::function<bool()> setup;
  // A native call of the page.
  std::function<void(Invocation)> command;
  // Asked before every navigation of the main window's web view, also those the program
  // starts itself.
  std::function<bool(const std::string& url)> navigation;
  // The main window's page is gone: its web process ended, or its document failed to load.
  std::function<void()> page_lost;
  // A request to close the window: the close itself is always prevented.
  std::function<void(Window&)> close_requested;
  // Another launch of the program while this one runs.
  std::function<void()> reopen;
  // A left click on the tray item.
  std::function<void()> tray_activated;
  // A menu item (or its accelerator), by id.
  std::function<void(const std::string& id)> menu;
  // Requests of our URL scheme, by path (without query).
  std::function<SchemeResponse(const std::string& path)> scheme;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Runs the event loop until exit(); the exit status.
  virtual int run(Handlers handlers) = 0;

  // Main thread.
  virtual Window* window(std::string_view label) = 0;
  virtual bool create_window(const WindowConfig& config) = 0;
  // False when the item could not be made at all; an item without a tray host to show
  // it counts as made (it appears when a host does).
  virtual bool create_tray(const TrayConfig& config) = 0;
  // Whether a tray host shows the item now.
  virtual bool tray_shown() = 0;

  // Any thread. False when the task cannot run (the loop has ended).
  virtual bool post(std::function<void()> task) = 0;
  // The text beside the tray icon, none to remove it; false without a tray item.
  virtual bool set_tray_title(std::optional<std::string> title) = 0;
  virtual void exit(int status) = 0;
};

// The exit status when setup fails.
inline constexpr int kSetupFailure = 101;

// The scheme that serves the embedded page.
inline constexpr std::string_view kScheme = "tolvi";

}  // namespace tolvi::platform
