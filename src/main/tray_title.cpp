#include "main/tray_title.hpp"

#include "main/app.hpp"

namespace tolvi::shell {

std::optional<std::string> tray_title(std::uint32_t unread) {
  if (unread == 0) return std::nullopt;
  if (unread > 99) return std::string(" 99+");
  std::string title = " ";
  title += std::to_string(unread);
  return title;
}

void refresh_tray(App& app) {
  // Without a tray item there is nothing to set; a failure changes nothing else.
  (void)app.shell.set_tray_title(tray_title(app.desktop.unread()));
}

}  // namespace tolvi::shell
