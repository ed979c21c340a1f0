// Long answers sent to the page again: told as "same" only when the page holds that very
// answer and not a byte of it changed.

#include "platform/reply_memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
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

TEST(ReplyMemory, AnAnswerChangingOftenTakesOneRoom) {
  ReplyMemory memory;
  const std::uint64_t list = tag_of(memory.settle(long_ok('l'), std::nullopt));
  // One history, changed on every read: the page holds only its latest tag.
  std::uint64_t history = tag_of(memory.settle(long_ok('a'), std::nullopt));
  for (std::size_t i = 0; i < 2 * ReplyMemory::kKept; ++i)
    history = tag_of(memory.settle(long_ok(static_cast<char>('b' + i % 2)), history));
  EXPECT_EQ(memory.settle(long_ok('l'), list), "{\"same\":" + std::to_string(list) + "}");
}

TEST(ReplyMemory, AnAnswerWrittenFromAKeptValueIsKnownByThatValue) {
  ReplyMemory memory;
  auto value = std::make_shared<const int>(1);
  auto other = std::make_shared<const int>(1);
  const std::uint64_t tag = tag_of(memory.settle(long_ok('a'), std::nullopt, value));
  const std::string same = "{\"same\":" + std::to_string(tag) + "}";

  EXPECT_EQ(memory.same(value, tag), same);
  EXPECT_EQ(memory.same(value, std::nullopt), std::nullopt);
  EXPECT_EQ(memory.same(value, tag + 1), std::nullopt);
  EXPECT_EQ(memory.same(other, tag), std::nullopt);
  EXPECT_EQ(memory.same(nullptr, tag), std::nullopt);

  // Confirmed by its bytes, the answer becomes known by the value it came from this time.
  EXPECT_EQ(memory.settle(long_ok('a'), tag, other), same);
  EXPECT_EQ(memory.same(other, tag), same);

  // Gone, a value is not mistaken for whatever takes its place.
  other.reset();
  EXPECT_EQ(memory.same(std::make_shared<const int>(1), tag), std::nullopt);

  // Short answers get no tag and are never known.
  auto small = std::make_shared<const int>(2);
  EXPECT_EQ(memory.settle("{\"ok\":1}", std::nullopt, small), "{\"ok\":1}");
}

}  // namespace
}  // namespace tolvi::platform
