/*
 * Checks the request building and reply checking of the conversation bridge through tables of
 * cases. Outgoing input goes through the id, key and text checks, then into paths and JSON bodies;
 * replies go through `sent` and `account`, which accept or refuse what the server returned. A
 * table row holds an input and either the expected value or nothing, where nothing means that a
 * fixed error must come back. The tables share the well-formed ids below, so a refused case
 * usually differs from an accepted one in a single detail. No network or runtime takes part.
 */
#include "bridge/conversation.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "orvak/json.hpp"

namespace tolvi::bridge {
namespace {

using orvak::Json;

// Sixteen lower-case hex digits twice, 32 in all, the exact length an id needs after its prefix.
// Shortening or lengthening this constant would turn the accepted cases of all tables that use it
// into refusals.
const std::string kHex = "0123456789abcdef0123456789abcdef";
const std::string kTopic = "topic_" + kHex;
const std::string kConv = "conv_" + kHex;
const std::string kMsg = "msg_" + kHex;
const std::string kUser = "usr_" + kHex;
const std::string kAgent = "agtc_" + kHex;

// The error depends on where the fault lies: 400 for input that is refused before a request is
// built, 503 for an unusable reply to a posted message, 502 for an unusable account reply.
const ClientError kInvalidRequest{400, "invalid_request"};
const ClientError kUnconfirmed{503, "request_unconfirmed"};
const ClientError kInvalidResponse{502, "invalid_response"};

// Counts copies of the piece, not bytes: `repeat("中", 10'000)` is 10000 characters but 30000
// bytes. Zero copies give an empty string.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Either the expected value or the expected error of one case.
template <class T>
void expect_result(const ClientResult<T>& actual, const std::optional<T>& expected,
                   const ClientError& refusal) {
  // An empty `expected` means that the call must fail with `refusal`. The ASSERT lines guard the
  // access to `value()` or `error()` that follows them; since they return from this helper only,
  // the loop in the calling test still goes on to its next case.
  if (expected) {
    ASSERT_TRUE(actual.ok()) << actual.error().code;
    EXPECT_EQ(actual.value(), *expected);
  } else {
    ASSERT_FALSE(actual.ok());
    EXPECT_EQ(actual.error(), refusal);
  }
}

TEST(CheckedId, PrefixAndThirtyTwoLowerHexDigits) {
  struct Case {
    std::string value;
    std::string prefix;
    // The same flag drives both checks in the loop: what `is_id` returns, and whether `checked_id`
    // hands the value back or refuses it.
    bool ok;
  };
  // Only the last digit changes, from `f` to `F`, so length and prefix still fit and the refusal
  // can come from the case alone.
  std::string upper = kTopic;
  upper.back() = 'F';
  std::string non_hex = kTopic;
  // The prefix `topic_` fills indexes 0 to 5, so index 10 is the fifth hex digit. `g` is the first
  // letter past the hex range.
  non_hex[10] = 'g';
  // The prefix must match exactly, and exactly 32 digits must follow it. With an empty prefix the
  // value must be a bare 32-digit key, so `kMsg` fails there with its 36 characters, and a leading
  // space fails although the length is right.
  const std::vector<Case> cases = {
      {kTopic, "topic_", true},
      {upper, "topic_", false},
      {"topic_" + kHex.substr(1), "topic_", false},
      {kTopic + "0", "topic_", false},
      {kConv, "topic_", false},
      {kTopic, "conv_", false},
      {"Topic_" + kHex, "topic_", false},
      {non_hex, "topic_", false},
      // 32 bytes after the prefix, but "é" is two of them.
      {"topic_" + kHex.substr(2) + "é", "topic_", false},
      {"topic_", "topic_", false},
      {kConv, "conv_", true},
      {kMsg, "msg_", true},
      {kUser, "usr_", true},
      {kAgent, "agtc_", true},
      {kAgent, "usr_", false},
      // A bare request key.
      {kHex, "", true},
      {kMsg, "", false},
      {"", "", false},
      {" " + kHex.substr(1), "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value + " / " + c.prefix);
    EXPECT_EQ(is_id(c.value, c.prefix), c.ok);
    expect_result<std::string>(checked_id(c.value, c.prefix),
                               c.ok ? std::optional<std::string>(c.value) : std::nullopt,
                               kInvalidRequest);
  }
  // The template argument is spelled out because neither a plain string nor `nullopt` lets the
  // compiler deduce `T` from `std::optional<T>`.
  expect_result<std::string>(checked_key(kHex), kHex, kInvalidRequest);
  expect_result<std::string>(checked_key(kMsg), std::nullopt, kInvalidRequest);
}

TEST(CheckedText, TrimsUnicodeWhiteSpaceAndLimitsScalarValues) {
  struct Case {
    std::string name;
    std::string text;
    // The text after trimming, or none where the input must be refused. Trimming takes white space
    // from the two ends only.
    std::optional<std::string> trimmed;
  };
  // The limit of 10000 counts Unicode scalar values after the trim. 10000 emoji pass although they
  // take 40000 bytes, and 10003 characters pass when three of them are white space at the ends.
  // Strings with a NUL are given an explicit length, because a conversion from a C string would
  // stop at the NUL. The literal with `\x7f` is split since a `b` right behind it would be read as
  // another hex digit.
  const std::vector<Case> cases = {
      {"spaces", "  hi  ", "hi"},
      {"ascii controls", " \t\n\v\f\r hi\tthere \r\n", "hi\tthere"},
      {"next line and no-break space", "\u0085hi\u00a0", "hi"},
      {"ideographic space", "\u3000hi\u3000", "hi"},
      {"ogham, en quad, separators", "\u1680\u2000\u2028 hi \u2029\u202f\u205f\u200a", "hi"},
      {"zero width space and BOM are not white space", "\u200bhi\ufeff", "\u200bhi\ufeff"},
      {"inner white space stays", "a \u3000\n b", "a \u3000\n b"},
      {"other controls stay",
       "a\x01\x7f"
       "b",
       "a\x01\x7f"
       "b"},
      {"empty", "", std::nullopt},
      {"only spaces and line breaks", "   \n\r\n ", std::nullopt},
      {"only unicode white space", "\u00a0\u3000\u0085\u2028", std::nullopt},
      {"only zero width space", "\u200b", "\u200b"},
      {"inner NUL", std::string("a\0b", 3), std::nullopt},
      {"trailing NUL", std::string(" hi\0", 4), std::nullopt},
      {"only NUL", std::string("\0", 1), std::nullopt},
      {"invalid UTF-8", "hi\xff", std::nullopt},
      {"10000 CJK (30000 bytes)", repeat("中", 10'000), repeat("中", 10'000)},
      {"10000 astral (two UTF-16 units each)", repeat("😀", 10'000), repeat("😀", 10'000)},
      {"10000 letters after the trim", "  " + repeat("a", 10'000) + "\n", repeat("a", 10'000)},
      {"10001 letters", repeat("a", 10'001), std::nullopt},
      {"10001 CJK", repeat("中", 10'001), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_result(checked_text(c.text), c.trimmed, kInvalidRequest);
  }
}

TEST(Route, RoomPaths) {
  struct Case {
    Kind kind;
    std::string id;
    std::optional<std::string> path;
  };
  // The id has to fit the kind before it is put into the path. `topic_../../v1/me` has the right
  // prefix but no 32 hex digits behind it, so no path comes out and its slashes never reach one.
  const std::vector<Case> cases = {
      {Kind::topic, kTopic, "/v1/topics/" + kTopic},
      {Kind::dm, kConv, "/v1/dm/" + kConv},
      {Kind::topic, kConv, std::nullopt},
      {Kind::dm, kTopic, std::nullopt},
      {Kind::topic, "topic_../../v1/me", std::nullopt},
      {Kind::dm, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    expect_result(route(c.kind, c.id), c.path, kInvalidRequest);
  }
  // The path segment and the id prefix of a kind are separate words and can't be derived from each
  // other: `topics` goes with `topic_`, and `dm` goes with `conv_`.
  EXPECT_EQ(path_segment(Kind::topic), "topics");
  EXPECT_EQ(path_segment(Kind::dm), "dm");
  EXPECT_EQ(id_prefix(Kind::topic), "topic_");
  EXPECT_EQ(id_prefix(Kind::dm), "conv_");
}

TEST(Route, TopicDiscussionQuery) {
  using V = DiscussionView;
  const std::string base = "/v1/topics/" + kTopic + "/discussion?";
  // 51 copies of five characters make 255, and the final `x` brings the cursor to 256, the longest
  // accepted. The piece holds a lower-case letter, an upper-case letter, a digit, `-` and `_`, so
  // the whole permitted alphabet is touched. One more character gives the refused 257.
  const std::string cursor256 = repeat("aZ0-_", 51) + "x";
  ASSERT_EQ(cursor256.size(), 256u);
  const std::string cursor257 = cursor256 + "y";
  std::string upper_key = kHex;
  // `A` is a hex digit, so only its case can cause the refusal.
  upper_key[0] = 'A';
  struct Case {
    std::string name;
    TopicDiscussionRequest request;
    std::optional<std::string> path;
  };
  // The request fields are the topic, the view, the message id, `before`, `after` and the key, in
  // that order. `{}` leaves a field out, while `""` is a cursor that is present but empty and is
  // refused. `thread` needs a message id and `receipt` needs a key; the views tried with a field
  // that isn't theirs refuse it instead of dropping it. `before` and `after` exclude each other.
  // Paths are compared as whole strings, so the order of the query parameters counts too.
  const std::vector<Case> cases = {
      {"posts", {kTopic, V::posts, {}, {}, {}, {}}, base + "view=posts"},
      {"posts before", {kTopic, V::posts, {}, "b-1_Z", {}, {}}, base + "view=posts&before=b-1_Z"},
      {"thread message before",
       {kTopic, V::thread, kMsg, "b", {}, {}},
       base + "view=thread&message_id=" + kMsg + "&before=b"},
      {"thread message after",
       {kTopic, V::thread, kMsg, {}, "a", {}},
       base + "view=thread&message_id=" + kMsg + "&after=a"},
      {"unread after", {kTopic, V::unread, {}, {}, "x", {}}, base + "view=unread&after=x"},
      {"unplaced", {kTopic, V::unplaced, {}, {}, {}, {}}, base + "view=unplaced"},
      {"receipt key", {kTopic, V::receipt, {}, {}, {}, kHex}, base + "view=receipt&key=" + kHex},
      {"cursor of 256 bytes",
       {kTopic, V::posts, {}, cursor256, {}, {}},
       base + "view=posts&before=" + cursor256},

      {"thread without message", {kTopic, V::thread, {}, {}, {}, {}}, std::nullopt},
      {"posts with message", {kTopic, V::posts, kMsg, {}, {}, {}}, std::nullopt},
      {"posts with key", {kTopic, V::posts, {}, {}, {}, kHex}, std::nullopt},
      {"thread with key", {kTopic, V::thread, kMsg, {}, {}, kHex}, std::nullopt},
      {"unread with key", {kTopic, V::unread, {}, {}, {}, kHex}, std::nullopt},
      {"unplaced with message", {kTopic, V::unplaced, kMsg, {}, {}, {}}, std::nullopt},
      {"receipt without key", {kTopic, V::receipt, {}, {}, {}, {}}, std::nullopt},
      {"receipt with after", {kTopic, V::receipt, {}, {}, "a", kHex}, std::nullopt},
      {"receipt with before", {kTopic, V::receipt, {}, "b", {}, kHex}, std::nullopt},
      {"receipt with message", {kTopic, V::receipt, kMsg, {}, {}, kHex}, std::nullopt},
      {"posts before and after", {kTopic, V::posts, {}, "b", "a", {}}, std::nullopt},
      {"thread before and after", {kTopic, V::thread, kMsg, "b", "a", {}}, std::nullopt},
      {"cursor of 257 bytes", {kTopic, V::posts, {}, cursor257, {}, {}}, std::nullopt},
      {"empty cursor", {kTopic, V::posts, {}, {}, "", {}}, std::nullopt},
      {"cursor with dot", {kTopic, V::posts, {}, "a.b", {}, {}}, std::nullopt},
      {"cursor with equals", {kTopic, V::posts, {}, "a=b", {}, {}}, std::nullopt},
      {"cursor with ampersand", {kTopic, V::posts, {}, "a&view=x", {}, {}}, std::nullopt},
      {"cursor with non-ASCII letter", {kTopic, V::posts, {}, "é", {}, {}}, std::nullopt},
      {"message of another kind", {kTopic, V::thread, kUser, {}, {}, {}}, std::nullopt},
      {"upper-case key", {kTopic, V::receipt, {}, {}, {}, upper_key}, std::nullopt},
      {"prefixed key", {kTopic, V::receipt, {}, {}, {}, kMsg}, std::nullopt},
      {"conversation id", {kConv, V::posts, {}, {}, {}, {}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_result(route(c.request), c.path, kInvalidRequest);
  }
}

TEST(Serialize, TopicVisibility) {
  // The enumerators end in an underscore because `public` and `private` are C++ keywords. The JSON
  // strings must not carry it.
  EXPECT_EQ(orvak::write_json(serialize(TopicVisibility::public_)), "\"public\"");
  EXPECT_EQ(orvak::write_json(serialize(TopicVisibility::private_)), "\"private\"");
  EXPECT_EQ(orvak::write_json(serialize(TopicVisibility::unlisted)), "\"unlisted\"");
}

TEST(Message, PathsAndBodies) {
  using S = std::optional<std::string>;
  struct Case {
    std::string name;
    Kind kind;
    std::string id;
    std::string text;
    // `reply_to` must be a message id. `mention` becomes `request_reply_from` and may name a
    // person or an agent, but only in a topic. `recipient` must be a person and is allowed only
    // for a direct message.
    S reply_to, mention, recipient;
    // None marks a refused case, whose `body` is then left empty and not looked at.
    std::optional<std::string> path;
    std::string body;  // compact JSON text
  };
  const std::string topic_messages = "/v1/topics/" + kTopic + "/messages";
  const std::string dm_messages = "/v1/dm/" + kConv + "/messages";
  // With a recipient the message goes to `/v1/dm/messages` and the conversation id appears in
  // neither path nor body. It is still checked, so `conv_x` is refused even then. A recipient also
  // rules out a reply and a mention. Bodies are compared as text, so the members have to come out
  // in the alphabetical order written here.
  const std::vector<Case> cases = {
      {"topic post, trimmed text",
       Kind::topic,
       kTopic,
       "  hi\n",
       {},
       {},
       {},
       topic_messages,
       R"({"text":"hi"})"},
      {"topic reply asking a person",
       Kind::topic,
       kTopic,
       "hi",
       kMsg,
       kUser,
       {},
       topic_messages,
       R"({"reply_to":")" + kMsg + R"(","request_reply_from":")" + kUser + R"(","text":"hi"})"},
      {"topic post asking an agent",
       Kind::topic,
       kTopic,
       "hi",
       {},
       kAgent,
       {},
       topic_messages,
       R"({"request_reply_from":")" + kAgent + R"(","text":"hi"})"},
      {"dm post", Kind::dm, kConv, "hi", {}, {}, {}, dm_messages, R"({"text":"hi"})"},
      {"dm reply",
       Kind::dm,
       kConv,
       "hi",
       kMsg,
       {},
       {},
       dm_messages,
       R"({"reply_to":")" + kMsg + R"(","text":"hi"})"},
      {"dm to a person",
       Kind::dm,
       kConv,
       " hi ",
       {},
       {},
       kUser,
       "/v1/dm/messages",
       R"({"recipient":")" + kUser + R"(","text":"hi"})"},

      {"dm to a person with reply", Kind::dm, kConv, "hi", kMsg, {}, kUser, std::nullopt, ""},
      {"dm to a person with mention", Kind::dm, kConv, "hi", {}, kUser, kUser, std::nullopt, ""},
      {"topic with recipient", Kind::topic, kTopic, "hi", {}, {}, kUser, std::nullopt, ""},
      {"recipient not a person", Kind::dm, kConv, "hi", {}, {}, kAgent, std::nullopt, ""},
      {"recipient with a bad conversation",
       Kind::dm,
       "conv_x",
       "hi",
       {},
       {},
       kUser,
       std::nullopt,
       ""},
      {"dm mention", Kind::dm, kConv, "hi", {}, kAgent, {}, std::nullopt, ""},
      {"mention of a message", Kind::topic, kTopic, "hi", {}, kMsg, {}, std::nullopt, ""},
      {"reply to a person", Kind::topic, kTopic, "hi", kUser, {}, {}, std::nullopt, ""},
      {"blank text", Kind::topic, kTopic, " \u3000 ", {}, {}, {}, std::nullopt, ""},
      {"topic id for dm", Kind::dm, kTopic, "hi", {}, {}, {}, std::nullopt, ""},
      {"conversation id for topic", Kind::topic, kConv, "hi", {}, {}, {}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto post = message(c.kind, c.id, c.text, c.reply_to, c.mention, c.recipient);
    if (!c.path) {
      // Unlike in `expect_result`, a failing ASSERT here leaves the test itself, and the remaining
      // cases do not run.
      ASSERT_FALSE(post.ok());
      EXPECT_EQ(post.error(), kInvalidRequest);
      // A refused post holds no value, so the checks of path and body below must be skipped.
      continue;
    }
    ASSERT_TRUE(post.ok()) << post.error().code;
    EXPECT_EQ(post->path, *c.path);
    EXPECT_EQ(orvak::write_json(post->body), c.body);
  }
}

// Builds a new reply on each call, so a change made for one case can't leak into the next. It
// passes `sent` as it stands; `created_at` is there to show that a member without a refusal case
// of its own comes through.
Json valid_post_reply() {
  return Json{{"actor_type", "human"},
              {"actor_id", kUser},
              {"message_id", kMsg},
              {"conversation_id", kConv},
              {"sequence", 7},
              {"payload", {{"text", "hi"}}},
              {"created_at", "2026-01-01T00:00:00Z"}};
}

TEST(Sent, AcceptsOnlyTheUsersOwnStoredMessage) {
  using Mutate = std::function<void(Json&)>;
  // A well-formed id that differs from `kConv`. It is accepted when no conversation is expected
  // and refused when `kConv` is, so the mismatch alone decides.
  const std::string other_conv = "conv_" + std::string(32, 'f');
  struct Case {
    std::string name;
    Mutate mutate;
    // The conversation the caller expects, not the expected result; none means that a well-formed
    // conversation id is enough. The outcome therefore needs the separate `ok` flag.
    std::optional<std::string> expected;
    bool ok;
  };
  // A sequence must be a JSON integer from 1 to the largest int64: 0, -1, `1.0` and `"1"` are all
  // refused. The stored text must pass as message text, yet it is not trimmed in the result, so `
  // a b ` stays as it is.
  const std::vector<Case> cases = {
      {"valid, other members kept", [](Json&) {}, std::nullopt, true},
      {"valid in the expected conversation", [](Json&) {}, kConv, true},
      {"any conversation without expectation", [&](Json& r) { r["conversation_id"] = other_conv; },
       std::nullopt, true},
      {"largest sequence",
       [](Json& r) { r["sequence"] = std::numeric_limits<std::int64_t>::max(); }, std::nullopt,
       true},
      {"payload text with inner white space", [](Json& r) { r["payload"]["text"] = " a b "; },
       std::nullopt, true},

      {"another conversation", [&](Json& r) { r["conversation_id"] = other_conv; }, kConv, false},
      {"agent", [](Json& r) { r["actor_type"] = "agent"; }, std::nullopt, false},
      {"no actor type", [](Json& r) { r.erase("actor_type"); }, std::nullopt, false},
      {"agent actor id", [](Json& r) { r["actor_id"] = kAgent; }, std::nullopt, false},
      {"actor id not a string", [](Json& r) { r["actor_id"] = 1; }, std::nullopt, false},
      {"bad message id", [](Json& r) { r["message_id"] = kConv; }, std::nullopt, false},
      {"no message id", [](Json& r) { r.erase("message_id"); }, std::nullopt, false},
      {"bad conversation id", [](Json& r) { r["conversation_id"] = kTopic; }, std::nullopt, false},
      {"sequence 0", [](Json& r) { r["sequence"] = 0; }, std::nullopt, false},
      {"sequence -1", [](Json& r) { r["sequence"] = -1; }, std::nullopt, false},
      {"sequence 1.0", [](Json& r) { r["sequence"] = 1.0; }, std::nullopt, false},
      {"sequence beyond int64",
       [](Json& r) {
         // The cast comes before the addition, because adding 1 to the largest int64 would
         // overflow as a signed value. The result, 9223372036854775808, fits uint64 but lies one
         // past the accepted range.
         r["sequence"] = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
       },
       std::nullopt, false},
      {"sequence as text", [](Json& r) { r["sequence"] = "1"; }, std::nullopt, false},
      {"no sequence", [](Json& r) { r.erase("sequence"); }, std::nullopt, false},
      {"blank text", [](Json& r) { r["payload"]["text"] = " \n "; }, std::nullopt, false},
      {"text with NUL", [](Json& r) { r["payload"]["text"] = std::string("a\0", 2); }, std::nullopt,
       false},
      {"text not a string", [](Json& r) { r["payload"]["text"] = 1; }, std::nullopt, false},
      {"payload not an object", [](Json& r) { r["payload"] = "hi"; }, std::nullopt, false},
      {"no payload", [](Json& r) { r.erase("payload"); }, std::nullopt, false},
      {"not an object", [](Json& r) { r = Json::array({r}); }, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json reply = valid_post_reply();
    c.mutate(reply);
    // Without an expectation the second argument is left out altogether, so both ways of calling
    // `sent` are covered.
    auto result = c.expected ? sent(reply, std::string_view(*c.expected)) : sent(reply);
    if (c.ok) {
      ASSERT_TRUE(result.ok()) << result.error().code;
      // The reply must come back whole, compared after the mutation, so a dropped or altered
      // member would fail here.
      EXPECT_EQ(result.value(), reply);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), kUnconfirmed);
    }
  }
}

TEST(Account, ProjectsAPersonsAccount) {
  using Mutate = std::function<void(Json&)>;
  // Carries members that the result must not contain: the actor's `scopes`, the user's `email` and
  // the whole `workspace`.
  const Json base = {
      {"actor", {{"type", "human"}, {"id", kUser}, {"scopes", {"all"}}}},
      {"user",
       {{"id", kUser},
        {"display_name", " Ada "},
        {"avatar_url", "https://example.test/a.png"},
        {"email", "ada@example.test"}}},
      {"workspace", {{"id", "w"}}},
  };
  struct Case {
    std::string name;
    Mutate mutate;
    // The exact projected object, so a surplus member fails as much as a missing one. None means
    // that the reply must be refused with `kInvalidResponse`.
    std::optional<Json> expected;
  };
  const Json actor = {{"type", "human"}, {"id", kUser}};
  // The actor must be human with a person's id, and the display name must be a string with
  // something other than white space in it. The name is only tested, not trimmed: ` Ada ` keeps
  // its spaces.
  const std::vector<Case> cases = {
      {"other members dropped, name untrimmed", [](Json&) {},
       Json{{"actor", actor},
            {"user",
             {{"id", kUser},
              {"display_name", " Ada "},
              {"avatar_url", "https://example.test/a.png"}}}}},
      {"missing avatar and id become null",
       [](Json& r) {
         // Both members are optional in the reply but not in the result, where they appear as
         // null.
         r["user"].erase("avatar_url");
         r["user"].erase("id");
       },
       Json{{"actor", actor},
            {"user", {{"id", nullptr}, {"display_name", " Ada "}, {"avatar_url", nullptr}}}}},
      {"id and avatar of any type",
       [](Json& r) {
         // The user's `id` and `avatar_url` are passed on without a type check. Only the actor's
         // id is validated, and the two ids need not agree.
         r["user"]["id"] = 5;
         r["user"]["avatar_url"] = Json::object();
       },
       Json{{"actor", actor},
            {"user", {{"id", 5}, {"display_name", " Ada "}, {"avatar_url", Json::object()}}}}},
      {"zero width space is visible", [](Json& r) { r["user"]["display_name"] = "\u200b"; },
       Json{{"actor", actor},
            {"user",
             {{"id", kUser},
              {"display_name", "\u200b"},
              {"avatar_url", "https://example.test/a.png"}}}}},

      {"blank name", [](Json& r) { r["user"]["display_name"] = " \u3000\u00a0"; }, std::nullopt},
      {"empty name", [](Json& r) { r["user"]["display_name"] = ""; }, std::nullopt},
      {"name not a string", [](Json& r) { r["user"]["display_name"] = nullptr; }, std::nullopt},
      {"no user", [](Json& r) { r.erase("user"); }, std::nullopt},
      {"agent actor", [](Json& r) { r["actor"]["type"] = "agent"; }, std::nullopt},
      {"actor id of an agent", [](Json& r) { r["actor"]["id"] = kAgent; }, std::nullopt},
      {"no actor", [](Json& r) { r.erase("actor"); }, std::nullopt},
      {"not an object", [](Json& r) { r = "me"; }, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Works on a copy, since the cases share `base` and each mutation must start from the valid
    // reply.
    Json reply = base;
    c.mutate(reply);
    expect_result(account(reply), c.expected, kInvalidResponse);
  }
}

}  // namespace
}  // namespace tolvi::bridge
