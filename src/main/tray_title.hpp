#pragma once
// The unread count beside the tray icon.

#include <cstdint>
#include <optional>
#include <string>

namespace tolvi::shell {

struct App;

// None for 0 (only the icon shows), " 7" up to 99, " 99+" above.
std::optional<std::string> tray_title(std::uint32_t unread);

// Sets the title from the bridge's unread cache; any thread.
void refresh_tray(App& app);

}  // namespace tolvi::shell
