// Every session-scoped operation as the runtime sees it (method, exact target, headers,
// body bytes) and as the page gets it back; refusals that send nothing.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "bridge/conversation.hpp"
#include "bridge/tests/desktop_support.hpp"

namespace tolvi::testing {
namespace {

using orvak::Json;

const std::string kToken = human_token("workspace-token");
// An id is a prefix, an underscore and 32 lower-case hexadecimal digits. The prefix tells the
// kinds apart, so passing kTopic where a conversation belongs is enough to get a refusal.
const std::string kTopic = "topic_0123456789abcdef0123456789abcdef";
const std::string kConv = "conv_0123456789abcdef0123456789abcdef";
const std::string kMsg = "msg_0123456789abcdef0123456789abcdef";
const std::string kUser = "usr_0123456789abcdef0123456789abcdef";
const std::string kAgent = "agtc_0123456789abcdef0123456789abcdef";
// Well-formed idempotency key: 32 lower-case hexadecimal digits with no prefix. The refusal table
// sets "abc" and "ABC" against it.
const std::string kKey = "00112233445566778899aabbccddeeff";

// Answer to a stored message, written by a human as the send check demands. The conversation is a
// parameter so that a test can let the post land somewhere else, and the extra field shows that an
// accepted answer reaches the page whole.
Json sent_answer(const std::string& conversation = kConv) {
  return {{"actor_type", "human"}, {"actor_id", kUser},
          {"message_id", kMsg},    {"conversation_id", conversation},
          {"sequence", 3},         {"payload", {{"text", "hi"}}},
          {"extra", true}};
}

// Settings that differ only in contextMessages: 10 and 50 are accepted, 51 is refused. Different
// numbers also keep the new settings and the expected ones apart in a request body.
Json settings_json(int context = 10) {
  return {{"name", "Scout"},
          {"introduction", "Helps out."},
          {"newMessages", "topic-policy"},
          {"replyPolicy", "automatic"},
          {"lazyLoading", false},
          {"contextMessages", context}};
}

class Workspace : public ::testing::Test {
 protected:
  // The session must be stored before the first call, because store() yields the revision that
  // call() puts into each request. The default answer lets a test that expects a refusal run
  // without setting a handler.
  void SetUp() override {
    revision_ = rig_.store(kToken);
    answer(Answer::json({{"ok", true}}));
  }
  // Gives the same answer to each request, whatever its target, until the handler is replaced. The
  // lambda holds its own copy, so the argument may be a temporary.
  void answer(Answer a) {
    rig_.runtime.set_handler([a](const Received&) { return a; });
  }
  // Takes the request by value, so adding the two session fields leaves the caller's table row
  // untouched. A revision already in the request is overwritten; tests that need another one call
  // the rig directly.
  ClientResult<Json> call(Json request, bool snapshot = false) {
    request["revision"] = revision_;
    request["snapshot"] = snapshot;
    return rig_.call(request);
  }

  DesktopRig rig_;
  std::string revision_;
};

// One operation with the request it must cause and the reply it must yield. snapshot is what the
// page asks for and local_read is whether the cache header must go out; the two can differ, as
// unread reads the cache without being asked and a single topic ignores the wish. An empty key or
// body means that the header or the body must be absent, not that it goes unchecked.
struct Golden {
  const char* name;
  Json request;
  bool snapshot;
  Answer answer;
  std::string line;
  bool local_read;
  std::optional<std::string> key;
  std::optional<std::string> body;
  std::string reply;
};

// Sends each row through the bridge and compares one exact request and one exact reply. Both are
// compared as text, so a change in key order, parameter order or encoding fails the row even if
// the meaning is the same.
TEST_F(Workspace, GoldenTableOfEveryOperation) {
  // One page serves the four list operations. Its nested subscription is the part to watch:
  // topics, dms and contacts hand it on, while devices must lose it.
  const Json page = {{"items", {{{"id", "a"}, {"subscription", {{"tier", 1}}}, {"name", "n"}}}},
                     {"has_more", false}};
  // Object keys come out in alphabetical order, so has_more precedes items although the page above
  // was built the other way round.
  const std::string page_kept =
      R"({"has_more":false,"items":[{"id":"a","name":"n","subscription":{"tier":1}}]})";
  // Carries two things the page must not get, provider.key and the unknown field extra. The null
  // fields have to survive the projection, so null is not treated as absent.
  const Json report = {{"env_file", "/x/.env"},
                       {"default_model", nullptr},
                       {"manual", nullptr},
                       {"provider",
                        {{"source", "file"},
                         {"format", "openai"},
                         {"base_url", "http://p"},
                         {"model", "m"},
                         {"key", "sk-secret"}}},
                       {"status", "connected"},
                       {"extra", 1}};
  const std::string report_reply =
      R"({"default_model":null,"env_file":"/x/.env","manual":null,"provider":{"base_url":"http://p","format":"openai","model":"m","source":"file"},"status":"connected"})";
  const Json ok = {{"ok", true}};
  // The extra field is still in here, since a sent message is checked and then passed on whole,
  // unlike the model report.
  const std::string sent = "ok " + orvak::write_json(sent_answer());
  const std::string long_cursor(1024, 'c');
  // Eighty times U+00E9, which takes two bytes in UTF-8. The query is 160 bytes long and still
  // accepted, so the limit of 80 counts characters and not bytes.
  const std::string query80 = [] {
    std::string q;
    for (int i = 0; i < 80; ++i) q += "\xC3\xA9";
    return q;
  }();
  std::string query80_encoded;
  for (int i = 0; i < 80; ++i) query80_encoded += "%C3%A9";

  // Fields stand in the order of Golden. Several operations have more than one row to reach
  // different branches: for publish_topic, a new post has no root_id in its guard, a reply without
  // a thread sends null and a reply in a thread sends the id. The text " hi " goes out as "hi",
  // while the inbox cursor " a&b" keeps its blank and becomes "+a%26b". The revision of
  // workspace_access arrives as the string "7" and leaves as the number 7.
  const std::vector<Golden> rows = {
      {"sync",
       {{"op", "sync"}},
       true,
       Answer::json({{"synced_at", "t"}}),
       "POST /local/v1/sync",
       false,
       {},
       {},
       R"(ok {"synced_at":"t"})"},
      {"account from the cache",
       {{"op", "account"}},
       true,
       Answer::json({{"actor", {{"type", "human"}, {"id", kUser}}},
                     {"user", {{"id", kUser}, {"display_name", "Ada"}}},
                     {"token", "x"}}),
       "GET /v1/me",
       true,
       {},
       {},
       R"(ok {"actor":{"id":")" + kUser +
           R"(","type":"human"},"user":{"avatar_url":null,"display_name":"Ada","id":")" + kUser +
           R"("}})"},
      {"unread always from the cache",
       {{"op", "unread"}},
       false,
       Answer::json({{"unread_count", 2}}),
       "GET /local/v1/unread",
       true,
       {},
       {},
       R"(ok {"unread_count":2})"},
      {"topics list",
       {{"op", "topics"}},
       true,
       Answer::json(page),
       "GET /v1/topics?limit=100&participating=true",
       true,
       {},
       {},
       "ok " + page_kept},
      {"one topic",
       {{"op", "topics"}, {"id", kTopic}},
       true,
       Answer::json(ok),
       "GET /v1/topics/" + kTopic,
       false,
       {},
       {},
       R"(ok {"ok":true})"},
      {"dms",
       {{"op", "dms"}},
       false,
       Answer::json(page),
       "GET /v1/dm?limit=100",
       false,
       {},
       {},
       "ok " + page_kept},
      {"contacts",
       {{"op", "contacts"}},
       true,
       Answer::json(page),
       "GET /v1/friends?limit=100",
       true,
       {},
       {},
       "ok " + page_kept},
      {"devices",
       {{"op", "devices"}},
       false,
       Answer::json(page),
       "GET /v1/agent/connections?limit=100",
       false,
       {},
       {},
       R"(ok {"has_more":false,"items":[{"id":"a","name":"n"}]})"},
      {"inbox",
       {{"op", "inbox"}},
       true,
       Answer::json(ok),
       "GET /v1/me/inbox?limit=25",
       false,
       {},
       {},
       R"(ok {"ok":true})"},
      {"inbox with a cursor",
       {{"op", "inbox"}, {"cursor", " a&b"}},
       false,
       Answer::json(ok),
       "GET /v1/me/inbox?limit=25&cursor=+a%26b",
       false,
       {},
       {},
       R"(ok {"ok":true})"},
      {"inbox with the longest cursor",
       {{"op", "inbox"}, {"cursor", long_cursor}},
       false,
       Answer::json(ok),
       "GET /v1/me/inbox?limit=25&cursor=" + long_cursor,
       false,
       {},
       {},
       R"(ok {"ok":true})"},
      {"preparations",
       {{"op", "preparations"}, {"id", kConv}},
       true,
       Answer::json(ok),
       "GET /v1/conversations/" + kConv + "/reply-preparations",
       false,
       {},
       {},
       R"(ok {"ok":true})"},
      {"live topic history",
       {{"op", "history"}, {"kind", "topic"}, {"id", kTopic}},
       false,
       Answer::json(ok),
       "GET /v1/topics/" + kTopic + "/messages?latest=true&limit=50&include_presence=true",
       false,
       {},
       {},
       R"(ok {"ok":true})"},
      {"cached topic history",
       {{"op", "history"}, {"kind", "topic"}, {"id", kTopic}},
       true,
       Answer::json(ok),
       "GET /v1/topics/" + kTopic + "/messages?latest=true&limit=50",
       true,
       {},
       {},
       R"(ok {"ok":true})"},
      {"dm history",
       {{"op", "history"}, {"kind", "dm"}, {"id", kConv}},
       false,
       Answer::json(ok),
       "GET /v1/dm/" + kConv + "/messages?latest=true&limit=50",
       false,
       {},
       {},
       R"(ok {"ok":true})"},
      {"thread",
       {{"op", "topic_discussion"},
        {"id", kTopic},
        {"view", "thread"},
        {"message_id", kMsg},
        {"before", "b-1"}},
       true,
       Answer::json(ok),
       "GET /v1/topics/" + kTopic + "/discussion?view=thread&message_id=" + kMsg + "&before=b-1",
       false,
       {},
       {},
       R"(ok {"ok":true})"},
      {"publish a reply without root",
       {{"op", "publish_topic"},
        {"id", kTopic},
        {"text", " hi "},
        {"visibility", "public"},
        {"reply_to", kMsg},
        {"key", kKey}},
       false,
       Answer::json(sent_answer()),
       "POST /v1/topics/" + kTopic + "/messages",
       false,
       kKey,
       R"({"reply_to":")" + kMsg +
           R"(","text":"hi","topic_post_guard":{"root_id":null,"visibility":"public"}})",
       sent},
      {"publish a reply in a thread",
       {{"op", "publish_topic"},
        {"id", kTopic},
        {"text", "hi"},
        {"visibility", "private"},
        {"reply_to", kMsg},
        {"root_id", kMsg},
        {"mention", kAgent},
        {"key", kKey}},
       false,
       Answer::json(sent_answer()),
       "POST /v1/topics/" + kTopic + "/messages",
       false,
       kKey,
       R"({"reply_to":")" + kMsg + R"(","request_reply_from":")" + kAgent +
           R"(","text":"hi","topic_post_guard":{"root_id":")" + kMsg +
           R"(","visibility":"private"}})",
       sent},
      {"publish a new post",
       {{"op", "publish_topic"},
        {"id", kTopic},
        {"text", "hi"},
        {"visibility", "unlisted"},
        {"key", kKey}},
       false,
       Answer::json(sent_answer("conv_ffffffffffffffffffffffffffffffff")),
       "POST /v1/topics/" + kTopic + "/messages",
       false,
       kKey,
       R"({"text":"hi","topic_post_guard":{"visibility":"unlisted"}})",
       "ok " + orvak::write_json(sent_answer("conv_ffffffffffffffffffffffffffffffff"))},
      {"mentions",
       {{"op", "mentions"}, {"id", kTopic}, {"query", "a b&c"}},
       false,
       Answer::json(ok),
       "GET /v1/topics/" + kTopic + "/mentions?q=a+b%26c&limit=5",
       false,
       {},
       {},
       R"(ok {"ok":true})"},
      {"mentions with an empty query",
       {{"op", "mentions"}, {"id", kTopic}, {"query", ""}},
       false,
       Answer::json(ok),
       "GET /v1/topics/" + kTopic + "/mentions?q=&limit=5",
       false,
       {},
       {},
       R"(ok {"ok":true})"},
      {"mentions with 80 characters",
       {{"op", "mentions"}, {"id", kTopic}, {"query", query80}},
       false,
       Answer::json(ok),
       "GET /v1/topics/" + kTopic + "/mentions?q=" + query80_encoded + "&limit=5",
       false,
       {},
       {},
       R"(ok {"ok":true})"},
      {"send into a topic",
       {{"op", "send"},
        {"kind", "topic"},
        {"id", kTopic},
        {"text", "hi"},
        {"mention", kAgent},
        {"key", kKey}},
       true,
       Answer::json(sent_answer()),
       "POST /v1/topics/" + kTopic + "/messages",
       false,
       kKey,
       R"({"request_reply_from":")" + kAgent + R"(","text":"hi"})",
       sent},
      {"send to a person",
       {{"op", "send"},
        {"kind", "dm"},
        {"id", kConv},
        {"text", "hi"},
        {"recipient", kUser},
        {"key", kKey}},
       false,
       Answer::json(sent_answer()),
       "POST /v1/dm/messages",
       false,
       kKey,
       R"({"recipient":")" + kUser + R"(","text":"hi"})",
       sent},
      {"start a dm",
       {{"op", "start_dm"}, {"agent_id", kAgent}},
       true,
       Answer::json(ok),
       "PUT /v1/dm/agents/" + kAgent,
       false,
       {},
       {},
       R"(ok {"ok":true})"},
      {"read",
       {{"op", "read"}, {"id", kConv}, {"sequence", 1}},
       false,
       Answer::empty(),
       "PUT /v1/conversations/" + kConv + "/read",
       false,
       {},
       R"({"sequence":1})",
       "ok null"},
      {"read the last sequence",
       {{"op", "read"}, {"id", kConv}, {"sequence", 9223372036854775807ULL}},
       false,
       Answer::empty(),
       "PUT /v1/conversations/" + kConv + "/read",
       false,
       {},
       R"({"sequence":9223372036854775807})",
       "ok null"},
      {"local model",
       {{"op", "local_model"}},
       true,
       Answer::json(report),
       "GET /local/v1/model",
       false,
       {},
       {},
       "ok " + report_reply},
      {"save local model",
       {{"op", "save_local_model"}, {"settings", {{"model", nullptr}, {"manual", nullptr}}}},
       false,
       Answer::json(report),
       "PUT /local/v1/model",
       false,
       {},
       R"({"manual":null,"model":null})",
       "ok " + report_reply},
      {"check local model",
       {{"op", "check_local_model"}},
       false,
       Answer::json(report),
       "POST /local/v1/model/check",
       false,
       {},
       {},
       "ok " + report_reply},
      {"list local models",
       {{"op", "list_local_models"},
        {"connection", {{"format", "anthropic"}, {"base_url", "http://p"}, {"key", "sk-1"}}}},
       true,
       Answer::json({{"models", {{{"id", "m-1"}, {"name", " M 1 "}, {"x", 1}}}}}),
       "POST /local/v1/model/catalog",
       false,
       {},
       R"({"base_url":"http://p","format":"anthropic","key":"sk-1"})",
       R"(ok {"models":[{"id":"m-1","name":" M 1 "}]})"},
      {"settings",
       {{"op", "settings"}},
       true,
       Answer::json(ok),
       "GET /local/v1/agents/inspector",
       false,
       {},
       {},
       R"(ok {"ok":true})"},
      {"workspace access",
       {{"op", "workspace_access"},
        {"id", kAgent},
        {"alias", "work"},
        {"expected_revision", "7"},
        {"mode", "workspace-read"}},
       false,
       Answer::json({{"id", "work"}, {"workspace_access", "workspace-read"}}),
       "POST /local/v1/managed-agents/access",
       false,
       {},
       R"({"mode":"workspace-read","options":{"connectionId":")" + kAgent +
           R"(","expectedRevision":7,"id":"work"}})",
       R"(ok {"id":"work","workspace_access":"workspace-read"})"},
      {"save settings",
       {{"op", "save_settings"},
        {"id", kAgent},
        {"settings", settings_json(10)},
        {"expected", settings_json(50)}},
       false,
       Answer::json(ok),
       "PUT /local/v1/agents/" + kAgent,
       false,
       {},
       R"({"contextMessages":10,"expected":{"contextMessages":50,"introduction":"Helps out.","lazyLoading":false,"name":"Scout","newMessages":"topic-policy","replyPolicy":"automatic"},"introduction":"Helps out.","lazyLoading":false,"name":"Scout","newMessages":"topic-policy","replyPolicy":"automatic"})",
       R"(ok {"ok":true})"},
      {"hide agent",
       {{"op", "hide_agent"}, {"id", kAgent}},
       false,
       Answer::empty(),
       "POST /local/v1/agents/" + kAgent + "/hide",
       false,
       {},
       {},
       "ok null"},
      {"remove agent",
       {{"op", "remove_agent"}, {"id", kAgent}},
       false,
       Answer::empty(),
       "DELETE /local/v1/agents/" + kAgent,
       false,
       {},
       {},
       "ok null"},
  };

  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Forgets the previous row's request; without this the count of one below would fail from the
    // second row on.
    rig_.runtime.clear();
    answer(row.answer);
    EXPECT_EQ(outcome(call(row.request, row.snapshot)), row.reply);
    auto requests = rig_.runtime.requests();
    // Ends the test if the count is off, because the next line would otherwise index an empty
    // list.
    ASSERT_EQ(requests.size(), 1u);
    const Received& r = requests[0];
    EXPECT_EQ(r.line(), row.line);
    // These three headers are the same for each row, reads and writes alike: they come from the
    // session's client and not from the operation.
    EXPECT_EQ(r.header("authorization"), "Bearer " + kToken);
    EXPECT_EQ(r.header("x-orvak-expect-actor"), "human");
    EXPECT_EQ(r.header("x-orvak-api-base"), std::string(kApiBase));
    // Checks the header both ways. A row that must be live fails if the cache header slips in,
    // even when the page asked for a snapshot, as in the row for one topic.
    if (row.local_read) {
      EXPECT_EQ(r.header("x-orvak-local-read"), "snapshot");
    } else {
      EXPECT_FALSE(r.has("x-orvak-local-read"));
    }
    // Only the rows that send or publish a message carry a key. Starting a dm, marking as read and
    // saving settings go out without one.
    if (row.key) {
      EXPECT_EQ(r.header("idempotency-key"), *row.key);
    } else {
      EXPECT_FALSE(r.has("idempotency-key"));
    }
    // Without a body the content type must be missing too, as in the POST for sync. An expected
    // body is compared byte for byte.
    if (row.body) {
      EXPECT_EQ(r.body, *row.body);
      EXPECT_EQ(r.header("content-type"), "application/json");
    } else {
      EXPECT_EQ(r.body, "");
      EXPECT_FALSE(r.has("content-type"));
    }
  }
}

// Each row breaks a rule that the bridge can check by itself, so the answer is 400 without a round
// trip. The handler from SetUp would answer ok to a request that got through, so a lost check
// shows in the reply as well as in the final count.
TEST_F(Workspace, RefusedRequestsSendNothing) {
  // Right prefix and length, but six capital digits: ids are not folded to lower case.
  const std::string upper_topic = "topic_0123456789ABCDEF0123456789abcdef";
  const std::string query81(81, 'q');
  // Several rows sit one step past an accepted value: 1,025 bytes against 1,024, 51 context
  // messages against 50, and sequence 2^63 against 2^63 - 1. The cursor with \xC2\x85 is valid
  // UTF-8 for U+0085, so it takes a check on decoded characters to catch it. Others give a
  // well-formed id of the wrong kind, such as a person's where an agent's belongs.
  const std::vector<std::pair<const char*, Json>> rows = {
      {"topic id in upper case", {{"op", "topics"}, {"id", upper_topic}}},
      {"blank cursor", {{"op", "inbox"}, {"cursor", "  "}}},
      {"cursor over 1024 bytes", {{"op", "inbox"}, {"cursor", std::string(1025, 'c')}}},
      {"cursor with a tab", {{"op", "inbox"}, {"cursor", "a\tb"}}},
      {"cursor with a C1 control", {{"op", "inbox"}, {"cursor", "a\xC2\x85"}}},
      {"preparations of a topic", {{"op", "preparations"}, {"id", kTopic}}},
      {"dm history of a topic", {{"op", "history"}, {"kind", "dm"}, {"id", kTopic}}},
      {"thread without its message",
       {{"op", "topic_discussion"}, {"id", kTopic}, {"view", "thread"}}},
      {"root without reply",
       {{"op", "publish_topic"},
        {"id", kTopic},
        {"text", "hi"},
        {"visibility", "public"},
        {"root_id", kMsg},
        {"key", kKey}}},
      {"three-letter key",
       {{"op", "publish_topic"},
        {"id", kTopic},
        {"text", "hi"},
        {"visibility", "public"},
        {"key", "abc"}}},
      {"root that is no message",
       {{"op", "publish_topic"},
        {"id", kTopic},
        {"text", "hi"},
        {"visibility", "public"},
        {"reply_to", kMsg},
        {"root_id", kConv},
        {"key", kKey}}},
      {"query of 81 characters", {{"op", "mentions"}, {"id", kTopic}, {"query", query81}}},
      {"query with a tab", {{"op", "mentions"}, {"id", kTopic}, {"query", "a\tb"}}},
      {"mentions of a conversation", {{"op", "mentions"}, {"id", kConv}, {"query", "a"}}},
      {"recipient in a topic",
       {{"op", "send"}, {"kind", "topic"}, {"id", kTopic}, {"text", "hi"}, {"recipient", kUser}}},
      {"blank text", {{"op", "send"}, {"kind", "dm"}, {"id", kConv}, {"text", " \n "}}},
      {"bad key", {{"op", "send"}, {"kind", "dm"}, {"id", kConv}, {"text", "hi"}, {"key", "ABC"}}},
      {"dm with a person id", {{"op", "start_dm"}, {"agent_id", kUser}}},
      {"read sequence 0", {{"op", "read"}, {"id", kConv}, {"sequence", 0}}},
      {"read sequence 2^63", {{"op", "read"}, {"id", kConv}, {"sequence", 9223372036854775808ULL}}},
      {"read of a topic", {{"op", "read"}, {"id", kTopic}, {"sequence", 1}}},
      {"workspace alias in capitals",
       {{"op", "workspace_access"},
        {"id", kAgent},
        {"alias", "A1"},
        {"expected_revision", "7"},
        {"mode", "workspace-read"}}},
      {"too many context messages",
       {{"op", "save_settings"},
        {"id", kAgent},
        {"settings", settings_json(51)},
        {"expected", settings_json(10)}}},
      {"expected settings invalid",
       {{"op", "save_settings"},
        {"id", kAgent},
        {"settings", settings_json(10)},
        {"expected", settings_json(51)}}},
      {"settings of a person",
       {{"op", "save_settings"},
        {"id", kUser},
        {"settings", settings_json(10)},
        {"expected", settings_json(10)}}},
      {"hide a person", {{"op", "hide_agent"}, {"id", kUser}}},
      {"remove a conversation", {{"op", "remove_agent"}, {"id", kConv}}},
  };
  for (const auto& [name, request] : rows) {
    EXPECT_EQ(outcome(call(request)), error_of(400, "invalid_request")) << name;
  }
  // Access changes are never read from a cache.
  EXPECT_EQ(outcome(call({{"op", "workspace_access"},
                          {"id", kAgent},
                          {"alias", "work"},
                          {"expected_revision", "7"},
                          {"mode", "workspace-read"}},
                         true)),
            error_of(400, "invalid_request"));
  EXPECT_EQ(rig_.runtime.count(), 0u);
}

// Two equal sends without a key are two messages, so they need two keys. With the same key the
// runtime could take the second for a repeat of the first.
TEST_F(Workspace, SendDrawsAFreshKeyWhenNoneIsGiven) {
  answer(Answer::json(sent_answer()));
  const Json request = {{"op", "send"}, {"kind", "dm"}, {"id", kConv}, {"text", "hi"}};
  ASSERT_TRUE(call(request));
  ASSERT_TRUE(call(request));
  auto requests = rig_.runtime.requests();
  ASSERT_EQ(requests.size(), 2u);
  std::set<std::string> keys;
  for (const auto& r : requests) {
    auto key = r.header("idempotency-key");
    ASSERT_TRUE(key);
    // An empty prefix leaves just the digits to check: 16 random bytes written as 32 hexadecimal
    // digits.
    EXPECT_TRUE(bridge::is_id(*key, "")) << *key;
    keys.insert(*key);
  }
  EXPECT_EQ(keys.size(), 2u);
}

// Builds its own rig because the random source is given when the rig is made, which the fixture
// does with default options.
TEST(WorkspaceRandomness, SendWithoutRandomnessSendsNothing) {
  // Returning false reports that no bytes were drawn. A key made from the buffer anyway would be
  // all zeros and the same for each message.
  DesktopRig rig(DesktopRig::Options().randomness([](std::span<unsigned char>) { return false; }));
  std::string revision = rig.store(kToken);
  // The message itself is fine; the send stops where the key would be drawn, with 500 because the
  // fault is not in the request.
  EXPECT_EQ(outcome(rig.call({{"op", "send"},
                              {"revision", revision},
                              {"kind", "topic"},
                              {"id", kTopic},
                              {"text", "hi"}})),
            error_of(500, "message_key_unavailable"));
  // A given key needs no randomness.
  rig.runtime.set_handler([](const Received&) { return Answer::json(sent_answer()); });
  EXPECT_TRUE(rig.call({{"op", "send"},
                        {"revision", revision},
                        {"kind", "topic"},
                        {"id", kTopic},
                        {"text", "hi"},
                        {"key", kKey}}));
  EXPECT_EQ(rig.runtime.count(), 1u);
}

// A success status does not settle a send: the answer must also name a human author and, for a dm
// without a recipient, the conversation that was asked for. Otherwise the send is reported as
// unconfirmed, since the message may have been stored.
TEST_F(Workspace, PostsMustLandWhereTheyWereSent) {
  const Json elsewhere = sent_answer("conv_ffffffffffffffffffffffffffffffff");
  answer(Answer::json(elsewhere));
  EXPECT_EQ(
      outcome(call({{"op", "send"}, {"kind", "dm"}, {"id", kConv}, {"text", "hi"}, {"key", kKey}})),
      error_of(503, "request_unconfirmed"));
  // A post to a person was stored in the conversation the runtime keeps with them, a new
  // one when the old one is gone: that is where it landed, not a failure.
  EXPECT_EQ(outcome(call({{"op", "send"},
                          {"kind", "dm"},
                          {"id", kConv},
                          {"text", "hi"},
                          {"recipient", kUser},
                          {"key", kKey}})),
            "ok " + orvak::write_json(elsewhere));
  // A topic id does not name a conversation, so there is nothing to compare and the answer is
  // accepted.
  EXPECT_EQ(
      outcome(
          call({{"op", "send"}, {"kind", "topic"}, {"id", kTopic}, {"text", "hi"}, {"key", kKey}})),
      "ok " + orvak::write_json(elsewhere));
  // Back in the expected conversation with just the author changed, so the refusal can come from
  // nothing but actor_type.
  Json agent = sent_answer();
  agent["actor_type"] = "agent";
  answer(Answer::json(agent));
  EXPECT_EQ(outcome(call({{"op", "publish_topic"},
                          {"id", kTopic},
                          {"text", "hi"},
                          {"visibility", "public"},
                          {"key", kKey}})),
            error_of(503, "request_unconfirmed"));
}

// Falling back needs status 404 and code not_found together. The second and third rows have one
// half each and must come back unchanged after a single request.
TEST_F(Workspace, SettingsFallsBackOnlyWhenTheInspectorIsNotFound) {
  struct Case {
    Answer inspector;
    std::string expected;
    std::size_t calls;
  };
  const std::vector<Case> cases = {
      {Answer::error(404, "not_found"), R"(ok {"agents":[]})", 2},
      {Answer::error(404, "gone"), error_of(404, "gone"), 1},
      {Answer::error(500, "not_found"), error_of(500, "not_found"), 1},
      {Answer::json({{"bundle", 1}}), R"(ok {"bundle":1})", 1},
  };
  for (const auto& c : cases) {
    rig_.runtime.clear();
    rig_.runtime.set_handler([&c](const Received& r) {
      if (r.target == "/local/v1/agents/inspector") return c.inspector;
      if (r.target == "/local/v1/agents") return Answer::json({{"agents", Json::array()}});
      return Answer::error(404, "not_found");
    });
    EXPECT_EQ(outcome(call({{"op", "settings"}})), c.expected);
    EXPECT_EQ(rig_.runtime.count(), c.calls);
  }
  // The fallback's own failure is the reply.
  rig_.runtime.set_handler([](const Received&) { return Answer::error(404, "not_found"); });
  EXPECT_EQ(outcome(call({{"op", "settings"}})), error_of(404, "not_found"));
}

// The whole answer has to equal the alias and mode that were sent. A near match could mean that
// another alias or another mode was set, so it counts as a bad response.
TEST_F(Workspace, WorkspaceAccessMustEchoTheChangeExactly) {
  const Json request = {{"op", "workspace_access"},
                        {"id", kAgent},
                        {"alias", "work"},
                        {"expected_revision", "7"},
                        {"mode", "workspace-full"}};
  // The refused echoes are wrong in one way each: an added field, another case in the id, another
  // mode, a missing mode and an array in place of an object.
  const std::vector<std::pair<Json, bool>> cases = {
      {{{"id", "work"}, {"workspace_access", "workspace-full"}}, true},
      {{{"id", "work"}, {"workspace_access", "workspace-full"}, {"revision", 8}}, false},
      {{{"id", "Work"}, {"workspace_access", "workspace-full"}}, false},
      {{{"id", "work"}, {"workspace_access", "workspace-read"}}, false},
      {{{"id", "work"}}, false},
      {Json::array({"work", "workspace-full"}), false},
  };
  for (const auto& [echo, accepted] : cases) {
    answer(Answer::json(echo));
    EXPECT_EQ(outcome(call(request)),
              accepted ? "ok " + orvak::write_json(echo) : error_of(502, "invalid_response"))
        << echo.dump();
  }
  // An error is passed on before the echo is compared, so a conflict keeps its status and code and
  // does not turn into 502.
  answer(Answer::error(409, "revision_conflict"));
  EXPECT_EQ(outcome(call(request)), error_of(409, "revision_conflict"));
}

// The first three answers arrive as successes and still fail, because the check on their content
// does not accept them. The page then sees 502 and none of that content.
TEST_F(Workspace, AnswersThatFailTheirCheckAreBadResponses) {
  // The model id contains the key sk-1 from the request, so the catalog would hand the key back to
  // the page. In the golden table the same key goes with the id m-1 and passes.
  answer(Answer::json({{"models", {{{"id", "sk-1-model"}, {"name", "x"}}}}}));
  EXPECT_EQ(
      outcome(call({{"op", "list_local_models"},
                    {"connection", {{"format", "openai"}, {"base_url", "u"}, {"key", "sk-1"}}}})),
      error_of(502, "invalid_response"));
  answer(Answer::json({{"status", "Connected"}}));
  EXPECT_EQ(outcome(call({{"op", "local_model"}})), error_of(502, "invalid_response"));
  // Says that more follows, yet holds no items and no way to ask for the next page.
  answer(Answer::json({{"has_more", true}, {"items", Json::array()}}));
  EXPECT_EQ(outcome(call({{"op", "dms"}})), error_of(502, "invalid_response"));
  // Runtime errors pass unchanged.
  answer(Answer::error(404, "agent_missing"));
  EXPECT_EQ(outcome(call({{"op", "hide_agent"}, {"id", kAgent}})), error_of(404, "agent_missing"));
}

// Uses a bare rig with no token stored. The first request has no revision and the second a made-up
// one, and both work, so help must stay ahead of the session checks.
TEST(Help, OpensTheHelpPageWithoutASession) {
  DesktopRig rig;
  EXPECT_EQ(outcome(rig.call({{"op", "open_help"}, {"target", "agent_cli_setup"}})), "ok null");
  EXPECT_EQ(outcome(rig.call({{"op", "open_help"}, {"target", "contacts"}, {"revision", "x"}})),
            "ok null");
  auto opened = rig.browser.opened();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0].back(), std::string(bridge::kHelpOrigin) + "/docs#run-options");
  EXPECT_EQ(opened[1].back(), std::string(bridge::kHelpOrigin) + "/friends");
  // With the browser now reporting a failure, the reply must be 503 and not the null of a success.
  rig.browser.set_status(3);
  EXPECT_EQ(outcome(rig.call({{"op", "open_help"}, {"target", "contacts"}})),
            error_of(503, "browser_unavailable"));
  EXPECT_EQ(rig.runtime.count(), 0u);
}

}  // namespace
}  // namespace tolvi::testing
