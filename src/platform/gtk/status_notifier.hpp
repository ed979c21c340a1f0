#pragma once
// Our tray item: a StatusNotifierItem on the session bus with its menu through dbusmenu.
// Main thread only. Without a session bus or a tray host the item simply does not show;
// it registers whenever a StatusNotifierWatcher appears.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/shell.hpp"

namespace tolvi::platform::gtk {

class StatusNotifierItem {
 public:
  // None when the icon cannot be decoded.
  static std::unique_ptr<StatusNotifierItem> create(
      const TrayConfig& config, std::function<void()> on_activate,
      std::function<void(const std::string&)> on_menu);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // The text beside the icon (" 7"); none removes it. Hosts that show no label get the
  // count as a badge on the icon and in the title and tool tip.
  void set_label(std::optional<std::string> label);

  // Registered with a watcher that reports a tray host.
  bool host_shown() const;

  struct State;

 private:
  StatusNotifierItem() = default;
  std::unique_ptr<State> state_;
};

}  // namespace tolvi::platform::gtk
