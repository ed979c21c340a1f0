#include "orvak/crypto.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orvak {
namespace {

TEST(Sha256, KnownVectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [input, hex] : cases) {
    EXPECT_EQ(digest(input), hex) << input.substr(0, 60);
  }
}

TEST(Sha256, RawDigestMatchesHex) {
  const Sha256 raw = sha256("abc");
  EXPECT_EQ(raw[0], 0xBA);
  EXPECT_EQ(raw[31], 0xAD);
  // Embedded NUL bytes are hashed, not treated as the end.
  EXPECT_NE(digest(std::string("a\0b", 3)), digest("a"));
}

TEST(SecureRandom, FillsWholeBuffers) {
  std::vector<unsigned char> a(64), b(64);
  ASSERT_TRUE(secure_random(a));
  ASSERT_TRUE(secure_random(b));
  EXPECT_NE(a, b);
  EXPECT_TRUE(secure_random({}));

  // Larger than one getrandom call delivers (32 MiB - 1), so the tail comes from a
  // later call; a buffer left zero would show there.
  std::vector<unsigned char> big((std::size_t{1} << 25) + 4096, 0);
  ASSERT_TRUE(secure_random(big));
  EXPECT_TRUE(std::any_of(big.end() - 64, big.end(), [](unsigned char c) { return c != 0; }));
}

}  // namespace
}  // namespace orvak
