// Long answers sent to the page again: told as "same" only when the page holds that very
// answer and not a byte of it changed.

#include "platform/reply_memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "orvak/json.hpp"

namespace tolvi::platform {
namespace {

std::string long_ok(char fill) {
  return "{\"ok\":\"" + std::string(ReplyMemory::kLong, fill) + "\"}";
}

// The tag a settled long answer was sent with.
std::uint64_t tag_of(const std::string& sent) {
  auto read = orvak::read_json(sent);
  EXPECT_TRUE(read.ok()) << sent.substr(0, 80);
  return read ? read.value().at("tag").get<std::uint64_t>() : 0;
}

TEST(ReplyMemory, AnUnchangedLongAnswerIsToldAsTheSame) {
  ReplyMemory memory;
  const std::string first = memory.settle(long_ok('a'), std::nullopt);
  auto read = orvak::read_json(first);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value().at("ok"), std::string(ReplyMemory::kLong, 'a'));
  const std::uint64_t tag = tag_of(first);

  EXPECT_EQ(memory.settle(long_ok('a'), tag), "{\"same\":" + std::to_string(tag) + "}");
  // Told again as long as it does not change.
  EXPECT_EQ(memory.settle(long_ok('a'), tag), "{\"same\":" + std::to_string(tag) + "}");
}

TEST(ReplyMemory, AnythingElseIsSentWhole) {
  struct Case {
    const char* name;
    std::string envelope;
    bool held;
    bool tagged;
  };
  const std::string error =
      "{\"error\":{\"code\":\"" + std::string(ReplyMemory::kLong, 'x') + "\"}}";
  const Case cases[] = {
      {"a changed answer", long_ok('b'), true, true},
      {"an unchanged answer the page does not hold", long_ok('a'), false, true},
      {"a short answer", "{\"ok\":[1,2]}", true, false},
      {"a long failure", error, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReplyMemory memory;
    const std::uint64_t tag = tag_of(memory.settle(long_ok('a'), std::nullopt));
    const std::optional<std::uint64_t> held = c.held ? std::optional(tag) : std::nullopt;
    const std::string sent = memory.settle(c.envelope, held);
    if (!c.tagged) {
      EXPECT_EQ(sent, c.envelope);
      continue;
    }
    const std::uint64_t next = tag_of(sent);
    EXPECT_NE(next, tag);
    // The page now holds the new one; the same bytes again are told as the same.
    EXPECT_EQ(memory.settle(c.envelope, next), "{\"same\":" + std::to_string(next) + "}");
  }
}

TEST(ReplyMemory, ATagTheMemoryHasLetGoIsAnsweredWhole) {
  ReplyMemory memory;
  const std::uint64_t first = tag_of(memory.settle(long_ok('a'), std::nullopt));
  const std::uint64_t kept = tag_of(memory.settle(long_ok('k'), std::nullopt));
  for (std::size_t i = 0; i + 2 < ReplyMemory::kKept; ++i)
    (void)memory.settle(long_ok(static_cast<char>('m' + i % 10)), std::nullopt);
  // Confirming one keeps it among the most recent.
  ASSERT_EQ(memory.settle(long_ok('k'), kept), "{\"same\":" + std::to_string(kept) + "}");
  (void)memory.settle(long_ok('z'), std::nullopt);

  EXPECT_NE(tag_of(memory.settle(long_ok('a'), first)), first);
  EXPECT_EQ(memory.settle(long_ok('k'), kept), "{\"same\":" + std::to_string(kept) + "}");
}

}  // namespace
}  // namespace tolvi::platform
