// The reply to a page's call through the engine: its envelope written as text on any
// thread, handed over as one string and turned by the shim into the promise's outcome.

#include "platform/gtk/script_reply.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvak/json.hpp"
#include "platform/bridge_shim.hpp"

// The engine keeps a few small allocations of its own for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libjavascriptcoregtk-4.1.so\n";
}

namespace tolvi::platform {
namespace {

using orvak::Json;

// A page with the shim over a handler whose reply is whatever `reply` holds when called.
// One for the whole run, never destroyed: the engine's teardown trips the sanitizer's
// type check on a library-internal shared pointer.
class Page {
 public:
  Page() : context_(jsc_context_new()) {
    evaluate(R"js(
      globalThis.window = globalThis;
      window.webkit = { messageHandlers: { desktop: {
        postMessage(message) { globalThis.posted = message; return Promise.resolve(globalThis.reply); },
      } } };)js");
    evaluate(std::string(kBridgeShim));
  }
  static Page& shared() {
    static Page* page = new Page();
    return *page;
  }

  // The call's outcome as {"resolved": value} or {"rejected": reason}; an undefined value
  // and a parser's error are named in angle brackets.
  Json call(JSCValue* reply) {
    if (reply) {
      jsc_context_set_value(context_, "reply", reply);
    } else {
      evaluate("globalThis.reply = undefined;");
    }
    evaluate(R"js(
      globalThis.outcome = null;
      window.tolviDesktop({ request: { op: 'session' } }).then(
        (value) => { outcome = { resolved: value === undefined ? '<undefined>' : value }; },
        (reason) => { outcome = { rejected: reason instanceof SyntaxError ? '<SyntaxError>' : reason }; });)js");
    std::string outcome = evaluate("JSON.stringify(outcome)");
    auto read = orvak::read_json(outcome);
    EXPECT_TRUE(read.ok()) << outcome;
    return read ? read.value() : Json();
  }

  std::string evaluate(const std::string& script) {
    JSCValue* value = jsc_context_evaluate(context_, script.c_str(), -1);
    JSCException* exception = jsc_context_get_exception(context_);
    EXPECT_EQ(exception, nullptr) << (exception ? jsc_exception_get_message(exception) : "");
    jsc_context_clear_exception(context_);
    char* text = jsc_value_to_string(value);
    std::string out = text ? text : "";
    g_free(text);
    g_object_unref(value);
    return out;
  }

  JSCContext* context() { return context_; }

 private:
  JSCContext* context_;
};

std::string bytes_of(GBytes* bytes) {
  gsize size = 0;
  auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return std::string(data, size);
}

TEST(ScriptReply, EveryEnvelopeReachesThePageAsItsOutcome) {
  const Json text_value = {
      {"text",
       "caf\xC3\xA9 \xF0\x9F\x98\x80 a\xE2\x80\xA8"
       "b\xE2\x80\xA9"
       "c \"q\" \\ </script>"},
      {"nested", {{"n", -1.5}, {"none", nullptr}, {"list", {1, "\xE6\xBC\xA2", false}}}},
  };
  Json list = {{"has_more", false}, {"items", Json::array()}};
  for (int i = 0; i < 2000; ++i) {
    list["items"].push_back({{"id", "topic_" + std::to_string(i)},
                             {"title", "Topic " + std::to_string(i) + " \xC3\xA9t\xC3\xA9"},
                             {"unread_count", i % 7}});
  }
  struct Case {
    const char* name;
    Reply reply;
    Json outcome;
  };
  const Case cases[] = {
      {"a value beyond ASCII", Reply::ok(text_value), {{"resolved", text_value}}},
      {"null", Reply::ok(nullptr), {{"resolved", nullptr}}},
      {"a list of 2,000 rooms", Reply::ok(list), {{"resolved", list}}},
      {"a failed operation",
       Reply::error({{"status", 404}, {"code", "not_found"}}),
       {{"rejected", {{"status", 404}, {"code", "not_found"}}}}},
      {"a malformed request",
       Reply::rejected("command `desktop`: caf\xC3\xA9"),
       {{"rejected", "command `desktop`: caf\xC3\xA9"}}},
      {"text that is not UTF-8",
       Reply::ok(std::string("a\xFF"
                             "b")),
       {{"resolved",
         "a\xEF\xBF\xBD"
         "b"}}},
  };
  Page& page = Page::shared();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GBytes* text = envelope_text(c.reply);
    for (unsigned char byte : bytes_of(text)) ASSERT_LT(byte, 0x80);
    JSCValue* value = envelope_value(page.context(), text);
    g_bytes_unref(text);
    ASSERT_TRUE(jsc_value_is_string(value));
    EXPECT_EQ(page.call(value), c.outcome);
    g_object_unref(value);
  }
  EXPECT_EQ(page.evaluate("JSON.stringify(posted)"),
            R"({"command":"desktop","args":{"request":{"op":"session"}}})");
}

TEST(ScriptReply, AKeptValueIsWrittenAsItsCopyAndKnownAgainWithoutWriting) {
  Json list = {{"has_more", false}, {"items", Json::array()}};
  for (int i = 0; i < 1000; ++i)
    list["items"].push_back({{"id", "dm_" + std::to_string(i)}, {"name", "\xC3\xA9l\xC3\xA8ve"}});
  auto kept = std::make_shared<const Json>(list);

  EXPECT_EQ(Reply::ok_kept(kept).envelope(), Reply::ok(list).envelope());
  ReplyMemory copied_memory;
  ReplyMemory kept_memory;
  GBytes* copied = envelope_text(Reply::ok(list), copied_memory, std::nullopt);
  GBytes* first = envelope_text(Reply::ok_kept(kept), kept_memory, std::nullopt);
  const std::string sent = bytes_of(first);
  EXPECT_EQ(sent, bytes_of(copied));
  g_bytes_unref(copied);
  g_bytes_unref(first);

  auto read = orvak::read_json(sent);
  ASSERT_TRUE(read.ok());
  const auto tag = read.value().at("tag").get<std::uint64_t>();
  GBytes* again = envelope_text(Reply::ok_kept(kept), kept_memory, tag);
  EXPECT_EQ(bytes_of(again), "{\"same\":" + std::to_string(tag) + "}");
  g_bytes_unref(again);
  // A page that lost the answer gets it whole again.
  GBytes* whole = envelope_text(Reply::ok_kept(kept), kept_memory, std::nullopt);
  EXPECT_EQ(orvak::read_json(bytes_of(whole)).value().at("ok"), list);
  g_bytes_unref(whole);
}

TEST(ScriptReply, ADroppedOrBrokenReplyIsNoValue) {
  Page& page = Page::shared();
  EXPECT_EQ(page.call(nullptr), Json({{"resolved", "<undefined>"}}));

  // Text that is no JSON rejects rather than passing for an answer.
  JSCValue* broken = jsc_value_new_string(page.context(), "{\"ok\": [1, 2");
  EXPECT_EQ(page.call(broken), Json({{"rejected", "<SyntaxError>"}}));
  g_object_unref(broken);

  // An envelope of none of the three kinds, as text or as a value, is no answer either.
  JSCValue* unknown = jsc_value_new_string(page.context(), "{\"other\": 1}");
  EXPECT_EQ(page.call(unknown), Json({{"resolved", "<undefined>"}}));
  g_object_unref(unknown);
  JSCValue* number = jsc_value_new_string(page.context(), "7");
  EXPECT_EQ(page.call(number), Json({{"resolved", "<undefined>"}}));
  g_object_unref(number);
}

TEST(ScriptReply, AnAnswerToldAsTheSameIsTheValueKeptForItsRequest) {
  Page& page = Page::shared();
  // Each step: the reply the handler gives, the request; what was posted and what came back.
  page.evaluate(R"js(
    globalThis.steps = [];
    globalThis.step = (reply, op) => {
      globalThis.reply = reply;
      window.tolviDesktop({ request: { op } }).then((value) => steps.push({ posted, value }));
    };)js");
  page.evaluate(R"js(step('{"ok":{"items":[1]},"tag":7}', 'topics');)js");
  page.evaluate(R"js(step('{"same":7}', 'topics');)js");
  page.evaluate(R"js(step('{"ok":[2]}', 'dms');)js");
  page.evaluate(R"js(step('{"same":8}', 'topics');)js");
  page.evaluate(R"js(step('{"ok":{"items":[3]},"tag":9}', 'topics');)js");
  page.evaluate(R"js(step('{"same":9}', 'topics');)js");
  auto read = orvak::read_json(page.evaluate(R"js(JSON.stringify({
    held: steps.map((s) => s.posted.held ?? null),
    values: steps.map((s) => s.value ?? null),
    kept: steps[1].value === steps[0].value && steps[5].value === steps[4].value,
  }))js"));
  ASSERT_TRUE(read.ok());
  // Only the request that got a tagged answer names it; a tag it does not hold is no answer.
  EXPECT_EQ(read.value().at("held"), Json::parse("[null, 7, null, 7, 7, 9]"));
  EXPECT_EQ(
      read.value().at("values"),
      Json::parse(R"([{"items":[1]}, {"items":[1]}, [2], null, {"items":[3]}, {"items":[3]}])"));
  EXPECT_EQ(read.value().at("kept"), true);
}

TEST(ScriptReply, TheAnswerToldAsTheSameMostOftenIsKeptLongest) {
  Page& page = Page::shared();
  page.evaluate(R"js(
    globalThis.posts = [];
    globalThis.ask = (reply, op) => {
      globalThis.reply = reply;
      return window.tolviDesktop({ request: { op } }).then(() => posts.push(posted.held ?? null));
    };)js");
  // The list is told as the same between every other request's new answer, as a refresh
  // does while rooms are opened one after the other, more of them than the shim keeps.
  page.evaluate(R"js(ask('{"ok":{"items":[1]},"tag":100}', 'list');)js");
  for (int room = 0; room < 40; ++room) {
    const std::string tag = std::to_string(200 + room);
    page.evaluate("ask('{\"ok\":[2],\"tag\":" + tag + "}', 'room" + std::to_string(room) + "');");
    page.evaluate(R"js(ask('{"same":100}', 'list');)js");
  }
  auto read = orvak::read_json(page.evaluate("JSON.stringify(posts.filter((p, i) => i % 2 == 0))"));
  ASSERT_TRUE(read.ok());
  // The list's every call after the first still names its tag.
  Json expected = Json::array({nullptr});
  for (int i = 0; i < 40; ++i) expected.push_back(100);
  EXPECT_EQ(read.value(), expected);
}

// A list read live on a fresh sign-in and then from the runtime's snapshot: the native side
// keeps the two reads' values apart, the page holds one answer for the request.
TEST(ScriptReply, ALiveAndASnapshotReadOfARequestShareOneAnswer) {
  auto list_of = [](const char* prefix) {
    Json list = {{"has_more", false}, {"items", Json::array()}};
    for (int i = 0; i < 500; ++i)
      list["items"].push_back({{"id", prefix + std::to_string(i)}, {"unread_count", i % 3}});
    return list;
  };
  const Json a = list_of("topic_");
  const Json b = list_of("topic_b");
  // Each read's own value, as the native list memo keeps a live and a snapshot read apart.
  auto live_a = std::make_shared<const Json>(a);
  auto snapshot_a = std::make_shared<const Json>(a);
  auto snapshot_b = std::make_shared<const Json>(b);

  struct Step {
    const char* name;
    const char* op;
    bool snapshot;
    std::shared_ptr<const Json> value;
    bool crosses_as_same;
    int same_object_as;  // the earlier step whose value the page gets again, or -1
  };
  const Step steps[] = {
      {"the first read, live", "topics", false, live_a, false, -1},
      {"the first snapshot read, unchanged", "topics", true, snapshot_a, true, 0},
      {"the next snapshot read, unchanged", "topics", true, snapshot_a, true, 0},
      {"a live read again, unchanged", "topics", false, live_a, true, 0},
      {"another request of the same content", "dms", false, live_a, false, -1},
      {"a snapshot read that differs", "topics", true, snapshot_b, false, -1},
      {"a live read that differs from that snapshot", "topics", false, live_a, false, -1},
      {"a snapshot read like that live one", "topics", true, snapshot_a, true, 6},
  };

  Page& page = Page::shared();
  page.evaluate(R"js(
    globalThis.values = [];
    globalThis.read = (op, snapshot) => {
      globalThis.reply = new Promise((resolve) => { globalThis.answer = resolve; });
      globalThis.result = window.tolviDesktop({ request: { op, revision: 'r1', snapshot } });
      return JSON.stringify(posted.held ?? null);
    };)js");
  ReplyMemory memory;
  std::vector<std::size_t> first_of(std::size(steps));
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(step.name);
    auto held_text = orvak::read_json(page.evaluate(std::string("read('") + step.op + "', " +
                                                    (step.snapshot ? "true" : "false") + ")"));
    ASSERT_TRUE(held_text.ok());
    std::optional<std::uint64_t> held;
    if (held_text.value().is_number_unsigned()) held = held_text.value().get<std::uint64_t>();

    GBytes* text = envelope_text(Reply::ok_kept(step.value), memory, held);
    EXPECT_EQ(bytes_of(text).starts_with("{\"same\":"), step.crosses_as_same);
    JSCValue* value = envelope_value(page.context(), text);
    g_bytes_unref(text);
    jsc_context_set_value(page.context(), "text", value);
    g_object_unref(value);
    page.evaluate("result.then((value) => values.push(value)); answer(text);");

    const std::string last = "values[" + std::to_string(i) + "]";
    ASSERT_EQ(page.evaluate("values.length"), std::to_string(i + 1));
    auto got = orvak::read_json(page.evaluate("JSON.stringify(" + last + ")"));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), *step.value);
    // Each step's value is the object the page got first for it.
    first_of[i] =
        step.same_object_as < 0 ? i : first_of[static_cast<std::size_t>(step.same_object_as)];
    for (std::size_t earlier = 0; earlier < i; ++earlier) {
      const bool same_object =
          page.evaluate(last + " === values[" + std::to_string(earlier) + "]") == "true";
      EXPECT_EQ(same_object, first_of[earlier] == first_of[i]) << earlier;
    }
  }
}

}  // namespace
}  // namespace tolvi::platform
