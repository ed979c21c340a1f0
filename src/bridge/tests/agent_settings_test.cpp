/*
 * Pins down which agent settings count as valid, how such settings go to and from JSON, and which
 * workspace changes may become a request body. The validity and payload checks are table driven: a
 * helper fills in acceptable defaults, a case overrides the member under examination, and a
 * parameterized body compares the verdict. Reading a record and judging it are separate steps, so
 * settings can be read and written back although valid() would refuse them. A workspace change is
 * judged when payload() is called, which gives either the JSON body or a client error.
 */
#include "bridge/agent_settings.hpp"

#include <gtest/gtest.h>

namespace tolvi::bridge {
namespace {

using orvak::Json;

// The count is in units, not bytes: 26 repeats of U+4E2D make 78 bytes, since that character takes
// three bytes in UTF-8. The tables rely on this to tell byte limits from character limits. A count
// of zero gives an empty string.
std::string repeat(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// The defaults are values that valid() accepts, so a case that overrides one member gets its
// verdict from that member alone. An invalid default here would let the refusal cases pass for the
// wrong reason.
AgentSettings settings(std::string name, std::string introduction = "Reviews code.",
                       std::uint8_t context = 20) {
  return AgentSettings{std::move(name),
                       std::move(introduction),
                       NewMessages::direct_only,
                       ReplyPolicy::disabled,
                       true,
                       context};
}

// The name goes into the failure message, because GoogleTest by default labels parameterized cases
// with an index only.
struct ValidityCase {
  std::string name;
  AgentSettings settings;
  bool valid;
};

class AgentSettingsValidity : public testing::TestWithParam<ValidityCase> {};

TEST_P(AgentSettingsValidity, Judges) {
  EXPECT_EQ(GetParam().settings.valid(), GetParam().valid) << GetParam().name;
}

// The name limit is 80 bytes, not characters: 26 three-byte characters are 78 bytes and pass, 27
// are 81 and fail. Spaces around a name are accepted, but something other than spaces must remain,
// and the ideographic space U+3000 counts as a space for this. Control characters are refused by
// code point, so U+00A0, just past the C1 range, is accepted.
INSTANTIATE_TEST_SUITE_P(
    Names, AgentSettingsValidity,
    testing::Values(ValidityCase{"80 bytes", settings(repeat("a", 80)), true},
                    ValidityCase{"81 bytes", settings(repeat("a", 81)), false},
                    ValidityCase{"26 three-byte characters", settings(repeat("\u4e2d", 26)), true},
                    ValidityCase{"27 three-byte characters", settings(repeat("\u4e2d", 27)), false},
                    ValidityCase{"spaces around", settings("  Ada  "), true},
                    ValidityCase{"spaces only", settings("   "), false},
                    ValidityCase{"empty", settings(""), false},
                    ValidityCase{"ideographic spaces only", settings("\u3000\u3000"), false},
                    ValidityCase{"line break inside", settings("Ada\nB"), false},
                    ValidityCase{"tab inside", settings("Ada\tB"), false},
                    ValidityCase{"DEL inside", settings("Ada\x7f"), false},
                    ValidityCase{"C1 control U+0090 inside", settings("Ad\u0090a"), false},
                    ValidityCase{"C1 control U+009F at the end", settings("Ada\u009f"), false},
                    ValidityCase{"U+00A0 inside", settings("Ada\u00a0B"), true},
                    // The bytes C2 90 of U+0090 are not themselves controls: a letter whose
                    // encoding holds a byte 0x80..0x9F passes.
                    ValidityCase{"letters with bytes 0x80..0x9F", settings("\u0100\u00c0\u4e80"),
                                 true},
                    ValidityCase{"invalid UTF-8", settings("Ad\xff"), false}));

// Here the limit counts characters: 500 three-byte characters are 1500 bytes and pass, while 501
// ASCII letters are refused. An empty introduction is allowed, but one with text needs at least
// one letter of some script, which is why digits or punctuation alone fail and a lone Greek letter
// is enough.
INSTANTIATE_TEST_SUITE_P(
    Introductions, AgentSettingsValidity,
    testing::Values(ValidityCase{"empty", settings("Ada", ""), true},
                    ValidityCase{"digits only", settings("Ada", "123"), false},
                    ValidityCase{"punctuation only", settings("Ada", "... !"), false},
                    ValidityCase{"Chinese only", settings("Ada", "\u4ee3\u7801\u5ba1\u67e5"), true},
                    ValidityCase{"one Greek letter", settings("Ada", "1 \u03b1"), true},
                    ValidityCase{"500 characters", settings("Ada", repeat("\u4e2d", 500)), true},
                    ValidityCase{"501 characters", settings("Ada", repeat("\u4e2d", 501)), false},
                    ValidityCase{"501 ASCII characters", settings("Ada", repeat("a", 501)), false},
                    ValidityCase{"tab", settings("Ada", "Reviews\tcode"), false},
                    ValidityCase{"line break", settings("Ada", "Reviews\ncode"), false},
                    ValidityCase{"C1 control U+0085", settings("Ada", "Reviews\u0085code"), false},
                    ValidityCase{"spaces around", settings("Ada", "  Reviews  "), true}));

// Both ends of the range 0 to 50 are valid. 51 is the first refused value and 255 the largest that
// std::uint8_t can hold.
INSTANTIATE_TEST_SUITE_P(ContextMessages, AgentSettingsValidity,
                         testing::Values(ValidityCase{"0", settings("Ada", "x", 0), true},
                                         ValidityCase{"50", settings("Ada", "x", 50), true},
                                         ValidityCase{"51", settings("Ada", "x", 51), false},
                                         ValidityCase{"255", settings("Ada", "x", 255), false}));

// Deserializing neither trims nor judges: the spaces around the name and a context count of 255,
// which valid() refuses, come back unchanged. Validation therefore has to be a separate call by
// whoever reads the record.
TEST(AgentSettingsRecord, WritesEveryMemberAsReceived) {
  const Json text = Json::parse(
      R"({"name":"  Ada ","introduction":"","newMessages":"direct-only","replyPolicy":"disabled",)"
      R"("lazyLoading":true,"contextMessages":255})");
  const auto read = AgentSettings::deserialize(text);
  // The check must be fatal, since the lines below dereference the result.
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->context_messages, 255);
  EXPECT_EQ(read->serialize(), text);
  // std::uint8_t is normally a character type, so this makes sure that the count is written as a
  // number and not as text.
  EXPECT_TRUE(read->serialize()["contextMessages"].is_number_integer());
}

// An enumeration may arrive as a plain string, as in the test above, or as an object whose single
// key is the value's name. The content under that key may be null or an empty object; both are
// used here.
TEST(AgentSettingsRecord, ReadsEnumerationsInBothForms) {
  const auto read = AgentSettings::deserialize(
      Json::parse(R"({"name":"A","introduction":"","newMessages":{"topic-policy":null},)"
                  R"("replyPolicy":{"automatic":{}},"lazyLoading":false,"contextMessages":0})"));
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(read->new_messages, NewMessages::topic_policy);
  EXPECT_EQ(read->reply_policy, ReplyPolicy::automatic);
}

// A refused case needs no error of its own, because the refusals in these tables share one.
struct PayloadCase {
  std::string name;
  WorkspaceChange change;
  bool accepted;
};

// A well-formed id: the five-byte prefix "agtc_" and 32 lower-case hexadecimal digits, 37 bytes in
// all. The "31 digits" case depends on this length.
const std::string kAgent = "agtc_0123456789abcdef0123456789abcdef";

// The revision comes first because it alone has no default, so the argument order differs from the
// member order of WorkspaceChange, where the id leads. All four are strings, so swapped arguments
// would still compile.
WorkspaceChange change(std::string revision, std::string alias = "work",
                       std::string mode = "workspace-read", std::string id = kAgent) {
  return WorkspaceChange{std::move(id), std::move(alias), std::move(revision), std::move(mode)};
}

class WorkspaceChangePayload : public testing::TestWithParam<PayloadCase> {};

// A refusal gives 400 "invalid_request" whichever member is at fault. The error cannot show which
// rule fired, so a case should break one member only.
TEST_P(WorkspaceChangePayload, ChecksEveryMember) {
  const auto body = GetParam().change.payload();
  if (GetParam().accepted) {
    ASSERT_TRUE(body) << GetParam().name;
  } else {
    ASSERT_FALSE(body) << GetParam().name;
    EXPECT_EQ(body.error(), (ClientError{400, "invalid_request"})) << GetParam().name;
  }
}

// A revision is the plain decimal form of an unsigned 64-bit number. The largest is 2^64 - 1, and
// one more must be refused rather than wrap to 0. One spelling per number is accepted: "0" and
// "42" pass, while "00", "042" and "+42" do not. Digits outside ASCII are refused too.
INSTANTIATE_TEST_SUITE_P(
    Revisions, WorkspaceChangePayload,
    testing::Values(PayloadCase{"largest", change("18446744073709551615"), true},
                    PayloadCase{"one beyond", change("18446744073709551616"), false},
                    PayloadCase{"far beyond", change("99999999999999999999999"), false},
                    PayloadCase{"zero", change("0"), true},
                    PayloadCase{"forty-two", change("42"), true},
                    PayloadCase{"double zero", change("00"), false},
                    PayloadCase{"leading zero", change("042"), false},
                    PayloadCase{"plus sign", change("+42"), false},
                    PayloadCase{"minus sign", change("-1"), false},
                    PayloadCase{"empty", change(""), false},
                    PayloadCase{"inner space", change("4 2"), false},
                    PayloadCase{"trailing space", change("42 "), false},
                    PayloadCase{"fraction", change("4.0"), false},
                    PayloadCase{"full-width digits", change("\uff14\uff12"), false}));

// An alias starts with a lower-case ASCII letter, goes on with lower-case letters, digits, "-" or
// "_", and is 1 to 40 bytes long. Digits and dashes are fine later on, as in "w0rk-space_2", but
// not in first place.
INSTANTIATE_TEST_SUITE_P(
    Aliases, WorkspaceChangePayload,
    testing::Values(PayloadCase{"one letter", change("1", "a"), true},
                    PayloadCase{"40 bytes", change("1", repeat("a", 40)), true},
                    PayloadCase{"41 bytes", change("1", repeat("a", 41)), false},
                    PayloadCase{"letters digits - _", change("1", "w0rk-space_2"), true},
                    PayloadCase{"upper case", change("1", "A1"), false},
                    PayloadCase{"upper case later", change("1", "aB"), false},
                    PayloadCase{"digit first", change("1", "1abc"), false},
                    PayloadCase{"dash first", change("1", "-x"), false},
                    PayloadCase{"underscore first", change("1", "_x"), false},
                    PayloadCase{"empty", change("1", ""), false},
                    PayloadCase{"dot", change("1", "a.b"), false},
                    PayloadCase{"slash", change("1", "a/b"), false},
                    PayloadCase{"non-ASCII letter", change("1", "caf\u00e9"), false}));

// Modes match exactly, including case; the third accepted one, "workspace-read", is the default of
// change(). The id cases keep a valid mode so that the id decides. substr(0, 36) leaves the prefix
// and 31 digits, one too few.
INSTANTIATE_TEST_SUITE_P(
    ModesAndCredentials, WorkspaceChangePayload,
    testing::Values(
        PayloadCase{"workspace-full", change("1", "a", "workspace-full"), true},
        PayloadCase{"read-only", change("1", "a", "read-only"), true},
        PayloadCase{"capitals", change("1", "a", "WORKSPACE-READ"), false},
        PayloadCase{"other mode", change("1", "a", "workspace-write"), false},
        PayloadCase{"empty mode", change("1", "a", ""), false},
        PayloadCase{"user id",
                    change("1", "a", "read-only", "usr_0123456789abcdef0123456789abcdef"), false},
        PayloadCase{"upper-case hex",
                    change("1", "a", "read-only", "agtc_0123456789ABCDEF0123456789abcdef"), false},
        PayloadCase{"31 digits", change("1", "a", "read-only", kAgent.substr(0, 36)), false}));

// Comparing the whole text fixes the nesting and the member order as well as the values. The
// change's id is sent as "connectionId", while "id" inside the options carries the alias.
TEST(WorkspaceChangeBody, HoldsTheRevisionAsANumber) {
  const auto body = change("7", "work", "workspace-read").payload();
  ASSERT_TRUE(body);
  EXPECT_EQ(orvak::write_json(*body), R"({"mode":"workspace-read","options":{"connectionId":")" +
                                          kAgent + R"(","expectedRevision":7,"id":"work"}})");
}

// 2^64 - 1 fits neither a signed 64-bit integer nor a double, which would round it to
// 18446744073709551616. The revision must therefore stay unsigned from parsing to writing.
TEST(WorkspaceChangeBody, WritesTheLargestRevisionExactly) {
  const auto body = change("18446744073709551615", "w", "read-only").payload();
  ASSERT_TRUE(body);
  EXPECT_TRUE((*body)["options"]["expectedRevision"].is_number_unsigned());
  // The comma in the searched text proves that the number ends there, with no fraction or exponent
  // after it.
  EXPECT_NE(orvak::write_json(*body).find(R"("expectedRevision":18446744073709551615,)"),
            std::string::npos);
}

}  // namespace
}  // namespace tolvi::bridge
