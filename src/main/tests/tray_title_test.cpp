/*
 * Compares tray titles with a table of unread counts around each limit.
 */
#include "main/tray_title.hpp"

#include <gtest/gtest.h>

namespace tolvi::shell {
namespace {

TEST(ShellTrayTitle, Table) {
  struct Case {
    std::uint32_t unread;
    std::optional<std::string> title;
  };
  // Zero gives no title, not an empty one; 99 is the last count shown exactly.
  const Case cases[] = {
      {0, std::nullopt}, {1, " 1"}, {7, " 7"}, {99, " 99"}, {100, " 99+"}, {4294967295U, " 99+"},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_title(c.unread), c.title) << c.unread;
}

}  // namespace
}  // namespace tolvi::shell
