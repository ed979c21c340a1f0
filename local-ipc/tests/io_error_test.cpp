#include "orvak/io_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace orvak {
namespace {

TEST(IoError, MapsErrnoToKind) {
  const std::pair<int, IoKind> cases[] = {
      {ENOENT, IoKind::not_found},
      {EACCES, IoKind::permission_denied},
      {EPERM, IoKind::permission_denied},
      {EINTR, IoKind::interrupted},
      {EIO, IoKind::other},
      {ENOTDIR, IoKind::other},
  };
  for (const auto& [errnum, kind] : cases) {
    EXPECT_EQ(IoError::from_errno(errnum).kind, kind) << errnum;
  }
  EXPECT_TRUE(IoError::from_errno(ENOENT).is_not_found());
  EXPECT_TRUE(IoError::from_errno(EPERM).is_permission_denied());
}

TEST(IoError, MessageCarriesContextAndSystemText) {
  EXPECT_EQ(IoError::from_errno(ENOENT).message, "No such file or directory");
  EXPECT_EQ(IoError::from_errno(ENOENT, "open /x").message, "open /x: No such file or directory");
  EXPECT_FALSE(IoError::from_errno(123456).message.empty());
}

}  // namespace
}  // namespace orvak
