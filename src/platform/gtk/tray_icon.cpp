#include "platform/gtk/tray_icon.hpp"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace tolvi::platform::gtk {

namespace {

struct Colour {
  double r, g, b;
};

constexpr Colour kDisc{0.145, 0.388, 0.922};  // a blue that holds against white and black
constexpr Colour kMark{1.0, 1.0, 1.0};
constexpr Colour kBadge{0.851, 0.176, 0.125};
constexpr Colour kBadgeText{1.0, 1.0, 1.0};

void set(cairo_t* cr, Colour c) {
  cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

// The mark on its disc, in a 32-unit square.
void draw_mark(cairo_t* cr) {
  cairo_arc(cr, 16, 16, 15.5, 0, 2 * M_PI);
  set(cr, kDisc);
  cairo_fill(cr);
  set(cr, kMark);
  cairo_set_line_width(cr, 1.6);
  cairo_arc(cr, 16, 16, 12.2, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_rectangle(cr, 9.5, 8.5, 13, 3.5);   // the T's bar
  cairo_rectangle(cr, 14.25, 12, 3.5, 12);  // and its stem
  cairo_fill(cr);
}

void draw_badge(cairo_t* cr, int size, std::string_view text) {
  std::string label(text);
  double height = std::max(9.0, std::round(size * 0.56));
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, height * 0.78);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, label.c_str(), &extents);
  double width = std::min<double>(size, std::max(height, extents.x_advance + height * 0.45));
  if (extents.x_advance > width - 2) {
    // Narrow sizes: shrink the digits rather than cut them.
    cairo_set_font_size(cr, height * 0.78 * (width - 2) / extents.x_advance);
    cairo_text_extents(cr, label.c_str(), &extents);
  }
  double x = size - width;
  double radius = height / 2;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + width - radius, radius, radius, -M_PI / 2, M_PI / 2);
  cairo_arc(cr, x + radius, radius, radius, M_PI / 2, 3 * M_PI / 2);
  cairo_close_path(cr);
  set(cr, kBadge);
  cairo_fill_preserve(cr);
  // A thin light rim parts the badge from the disc and from a dark panel.
  set(cr, kBadgeText);
  cairo_set_line_width(cr, std::max(1.0, size / 32.0));
  cairo_stroke(cr);
  set(cr, kBadgeText);
  cairo_move_to(cr, x + (width - extents.width) / 2 - extents.x_bearing,
                (height - extents.height) / 2 - extents.y_bearing);
  cairo_show_text(cr, label.c_str());
}

// Cairo's premultiplied native-endian pixels to straight ARGB in network order.
std::vector<unsigned char> to_argb(cairo_surface_t* surface, int size) {
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  int stride = cairo_image_surface_get_stride(surface);
  std::vector<unsigned char> out;
  out.reserve(static_cast<std::size_t>(size) * size * 4);
  for (int y = 0; y < size; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    for (int x = 0; x < size; ++x) {
      std::uint32_t p = row[x];
      unsigned a = p >> 24;
      auto straight = [a](unsigned c) {
        return static_cast<unsigned char>(a == 0 ? 0 : std::min(255u, (c * 255 + a / 2) / a));
      };
      out.insert(out.end(), {static_cast<unsigned char>(a), straight((p >> 16) & 0xff),
                             straight((p >> 8) & 0xff), straight(p & 0xff)});
    }
  }
  return out;
}

template <class Draw>
std::vector<TrayPixmap> render(Draw draw) {
  std::vector<TrayPixmap> pixmaps;
  for (int size : kTrayPixmapSizes) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    draw(cr, size);
    cairo_destroy(cr);
    pixmaps.push_back({size, to_argb(surface, size)});
    cairo_surface_destroy(surface);
  }
  return pixmaps;
}

}  // namespace

std::vector<TrayPixmap> draw_tray_icon(std::string_view badge) {
  return render([badge](cairo_t* cr, int size) {
    cairo_save(cr);
    cairo_scale(cr, size / 32.0, size / 32.0);
    draw_mark(cr);
    cairo_restore(cr);
    if (!badge.empty()) draw_badge(cr, size, badge);
  });
}

}  // namespace tolvi::platform::gtk
