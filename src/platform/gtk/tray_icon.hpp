#pragma once
// The tray item's pixmaps, drawn at the sizes hosts pick from: the mark as a light glyph on
// a coloured disc (legible on light and dark panels alike), with the unread count as a
// badge in its top right corner.

#include <string_view>
#include <vector>

namespace tolvi::platform::gtk {

struct TrayPixmap {
  int size = 0;
  // ARGB32 in network byte order, not premultiplied, as StatusNotifierItem hosts read it.
  std::vector<unsigned char> argb;
};

inline constexpr int kTrayPixmapSizes[] = {16, 22, 24, 32, 48, 64};

// The icon with `badge` drawn on it; no badge when it is empty.
std::vector<TrayPixmap> draw_tray_icon(std::string_view badge);

}  // namespace tolvi::platform::gtk
