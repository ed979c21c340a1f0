// The tray pixmaps: every size hosts pick from, the mark's own contrast, and the count's
// badge where it belongs.

#include "platform/gtk/tray_icon.hpp"

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace tolvi::platform::gtk {
namespace {

struct Pixel {
  int a, r, g, b;
};

Pixel at(const TrayPixmap& pixmap, double fx, double fy) {
  int x = static_cast<int>(fx * pixmap.size);
  int y = static_cast<int>(fy * pixmap.size);
  std::size_t i = (static_cast<std::size_t>(y) * pixmap.size + x) * 4;
  return {pixmap.argb[i], pixmap.argb[i + 1], pixmap.argb[i + 2], pixmap.argb[i + 3]};
}

bool reddish(Pixel p) {
  return p.a > 200 && p.r > 180 && p.g < 90 && p.b < 90;
}

// Red badge pixels within the part of the pixmap given as fractions.
int red_pixels(const TrayPixmap& pixmap, double x0, double y0, double x1, double y1) {
  int count = 0;
  for (int y = static_cast<int>(y0 * pixmap.size); y < static_cast<int>(y1 * pixmap.size); ++y)
    for (int x = static_cast<int>(x0 * pixmap.size); x < static_cast<int>(x1 * pixmap.size); ++x)
      count += reddish(at(pixmap, (x + 0.5) / pixmap.size, (y + 0.5) / pixmap.size));
  return count;
}

TEST(TrayIcon, EverySizeIsAWholeSquare) {
  for (const char* badge : {"", "7", "99+"}) {
    auto pixmaps = draw_tray_icon(badge);
    ASSERT_EQ(pixmaps.size(), std::size(kTrayPixmapSizes));
    for (std::size_t i = 0; i < pixmaps.size(); ++i) {
      EXPECT_EQ(pixmaps[i].size, kTrayPixmapSizes[i]);
      EXPECT_EQ(pixmaps[i].argb.size(),
                static_cast<std::size_t>(pixmaps[i].size) * pixmaps[i].size * 4);
    }
  }
}

TEST(TrayIcon, LightMarkOnAnOpaqueDisc) {
  for (const TrayPixmap& pixmap : draw_tray_icon("")) {
    SCOPED_TRACE(pixmap.size);
    Pixel corner = at(pixmap, 0, 0);
    EXPECT_EQ(corner.a, 0);
    // The T's stem in the middle is light, the disc beside it is a saturated, darker blue:
    // the mark keeps its contrast whatever the panel's colour.
    Pixel stem = at(pixmap, 0.5, 0.6);
    EXPECT_EQ(stem.a, 255);
    EXPECT_GT(stem.r + stem.g + stem.b, 3 * 220);
    Pixel disc = at(pixmap, 0.3, 0.68);
    EXPECT_EQ(disc.a, 255);
    EXPECT_GT(disc.b, disc.r + 80);
    EXPECT_EQ(red_pixels(pixmap, 0, 0, 1, 1), 0);
  }
}

TEST(TrayIcon, CountIsABadgeInTheTopRightCorner) {
  auto plain = draw_tray_icon("");
  auto seven = draw_tray_icon("7");
  auto many = draw_tray_icon("99+");
  for (std::size_t i = 0; i < plain.size(); ++i) {
    SCOPED_TRACE(plain[i].size);
    EXPECT_GT(red_pixels(seven[i], 0.5, 0, 1, 0.5), 0);
    EXPECT_EQ(red_pixels(seven[i], 0, 0.6, 0.4, 1), 0);
    // The lower left of the mark is left as it was.
    Pixel before = at(plain[i], 0.1, 0.9);
    Pixel after = at(seven[i], 0.1, 0.9);
    EXPECT_EQ(std::tie(before.a, before.r, before.g, before.b),
              std::tie(after.a, after.r, after.g, after.b));
    EXPECT_NE(seven[i].argb, plain[i].argb);
    EXPECT_NE(many[i].argb, seven[i].argb);
    // A wider count takes a wider badge.
    EXPECT_GT(red_pixels(many[i], 0, 0, 1, 1), red_pixels(seven[i], 0, 0, 1, 1));
  }
}

// The badge's font comes through fontconfig, whose caches live until they are released.
class ReleaseFonts : public ::testing::Environment {
 public:
  void TearDown() override {
    cairo_debug_reset_static_data();
    FcFini();
  }
};
const auto* const kReleaseFonts = ::testing::AddGlobalTestEnvironment(new ReleaseFonts);

}  // namespace
}  // namespace tolvi::platform::gtk
