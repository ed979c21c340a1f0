/*
 * Drives the page-by-page listing against scripted answers and checks the merged reply, the
 * requests made and the error on a bad page. A ScriptedRuntime hands out its answers in call order
 * while recording paths and flags, so a test can judge both what came back and how far the listing
 * went. Small builders make pages and expected replies from the same items. The cases cover page
 * shape, cursors, unique ids, the page cap and removal of subscriptions.
 */
#include "bridge/catalog.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace tolvi::bridge {
namespace {

using orvak::Json;

// Shared by the malformed-page cases: the listing does not tell its caller which rule a page
// broke.
const ClientError kInvalidResponse{502, "invalid_response"};

// A runtime that answers the listing's page requests from a script, one answer a call,
// and records what was asked.
class ScriptedRuntime {
 public:
  explicit ScriptedRuntime(std::vector<ClientResult<Json>> answers)
      : answers_(std::move(answers)) {}

  // Runs one listing to completion, so the references captured by the coroutines stay valid. Use a
  // new ScriptedRuntime for each listing: the position in the script is never reset, and a second
  // call would continue where the first stopped.
  ClientResult<Json> list(std::string first_path, bool snapshot, bool strip_subscription) {
    std::optional<ClientResult<Json>> out;
    boost::asio::io_context io;
    auto request_page = [this](std::string path,
                               bool local_read) -> boost::asio::awaitable<ClientResult<Json>> {
      // Recording comes first because the length of paths is also the call counter: on the first
      // call it becomes 1 and selects answers_[0].
      paths.push_back(path);
      local_reads.push_back(local_read);
      // A request beyond the script gets an error that no case expects, so reading too far cannot
      // pass for a refused page.
      if (paths.size() > answers_.size()) co_return orvak::err(ClientError{599, "script_ended"});
      co_return answers_[paths.size() - 1];
    };
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
          out = co_await catalog(request_page, first_path, snapshot, strip_subscription);
        },
        boost::asio::detached);
    io.run();
    EXPECT_TRUE(out.has_value());
    return out ? std::move(*out) : orvak::err(ClientError{0, "not_finished"});
  }

  std::vector<std::string> paths;
  std::vector<bool> local_reads;

 private:
  // Chosen by call order and not by path, so a wrong path still gets the next answer. Tests that
  // care about paths must compare them.
  std::vector<ClientResult<Json>> answers_;
};

Json items(std::size_t count, const std::string& prefix) {
  Json out = Json::array();
  for (std::size_t i = 0; i < count; ++i) out.push_back({{"id", prefix + std::to_string(i)}});
  return out;
}

// The cursor has three states: left out by default, present as JSON null when nullptr is passed,
// or present with a value of any type. The listing treats them differently, so they must stay
// distinct here.
Json page(Json list, bool has_more, std::optional<Json> next_cursor = std::nullopt) {
  Json out = {{"items", std::move(list)}, {"has_more", has_more}};
  if (next_cursor) out["next_cursor"] = *next_cursor;
  return out;
}

// The expected reply of a listing that reached its last page. A list cut at the cap has has_more
// true and is checked member by member instead.
Json reply(Json list) {
  return Json{{"has_more", false}, {"items", std::move(list)}};
}

// Joins the items of the lists into one flat array in the order given, as the listing joins its
// pages.
Json concat(std::initializer_list<Json> lists) {
  Json out = Json::array();
  for (const auto& list : lists)
    for (const auto& item : list) out.push_back(item);
  return out;
}

TEST(Catalog, ListingsAndTheirFaults) {
  // The longest cursor accepted. One more byte, 1025, refuses the page.
  const std::string cursor1024(1024, 'c');
  const Json one = items(1, "a");
  // calls is part of the expectation: a refused page must end the listing at once. Several refusal
  // cases put a good page behind the bad one, so going on would show as an extra call.
  struct Case {
    std::string name;
    std::vector<ClientResult<Json>> answers;
    std::optional<Json> expected;  // none: refused with `error`
    std::size_t calls;
    ClientError error = kInvalidResponse;
  };
  // A page may be an object or an array of exactly three values: items, has_more and cursor. On a
  // last page the cursor is ignored, but it must still be text, null or absent. When more follows
  // it must be non-empty text not seen before: the second "c1" stops the listing after two calls.
  // A page holds at most 100 items, and ids must be strings that are unique across pages, not just
  // within one.
  std::vector<Case> cases = {
      {"empty list", {page(Json::array(), false)}, reply(Json::array()), 1},
      {"last page ignores its cursor", {page(one, false, "c1")}, reply(one), 1},
      {"last page with null cursor", {page(one, false, nullptr)}, reply(one), 1},
      {"cursor of another type refuses the page", {page(one, false, 5)}, std::nullopt, 1},
      {"extra member",
       {[&] {
         // A member the listing does not know is tolerated and left out of the reply.
         Json p = page(one, false);
         p["total"] = 1;
         return p;
       }()},
       reply(one),
       1},
      {"array form", {Json::array({one, false, nullptr})}, reply(one), 1},
      {"array form with a next page",
       {Json::array({one, true, "c1"}), page(items(1, "b"), false)},
       reply(concat({one, items(1, "b")})),
       2},
      {"array form missing its cursor", {Json::array({one, false})}, std::nullopt, 1},
      {"array form with a fourth value", {Json::array({one, false, nullptr, 1})}, std::nullopt, 1},
      {"page is a string", {Json("items")}, std::nullopt, 1},
      {"has_more as text", {Json{{"items", one}, {"has_more", "false"}}}, std::nullopt, 1},
      {"no has_more", {Json{{"items", one}}}, std::nullopt, 1},
      {"no items", {Json{{"has_more", false}}}, std::nullopt, 1},
      {"items not an array", {page(Json::object(), false)}, std::nullopt, 1},

      {"more with null cursor",
       {page(one, true, nullptr), page(items(1, "b"), false)},
       std::nullopt,
       1},
      {"more without cursor", {page(one, true), page(items(1, "b"), false)}, std::nullopt, 1},
      {"more with empty cursor",
       {page(one, true, ""), page(items(1, "b"), false)},
       std::nullopt,
       1},
      {"cursor of 1024 bytes",
       {page(one, true, cursor1024), page(items(1, "b"), false)},
       reply(concat({one, items(1, "b")})),
       2},
      {"cursor of 1025 bytes",
       {page(one, true, cursor1024 + "c"), page(items(1, "b"), false)},
       std::nullopt,
       1},
      {"repeated cursor",
       {page(one, true, "c1"), page(items(1, "b"), true, "c1"), page(items(1, "c"), false)},
       std::nullopt,
       2},

      {"100 items", {page(items(100, "a"), false)}, reply(items(100, "a")), 1},
      {"101 items", {page(items(101, "a"), false)}, std::nullopt, 1},
      {"id again on page 3",
       {page(items(2, "a"), true, "c1"), page(items(2, "b"), true, "c2"),
        page(items(1, "a"), false)},
       std::nullopt,
       3},
      {"id twice on one page", {page(concat({one, one}), false)}, std::nullopt, 1},
      {"numeric id", {page(Json::array({{{"id", 1}}}), false)}, std::nullopt, 1},
      {"item without id", {page(Json::array({{{"name", "x"}}}), false)}, std::nullopt, 1},
      {"item not an object", {page(Json::array({"a0"}), false)}, std::nullopt, 1},
      {"empty id is an id",
       {page(Json::array({{{"id", ""}}}), false)},
       reply(Json::array({{{"id", ""}}})),
       1},

      {"error on page 2 passed unchanged",
       {page(one, true, "c1"), orvak::err(ClientError{503, "daemon_unavailable"})},
       std::nullopt,
       2,
       ClientError{503, "daemon_unavailable"}},
      {"session change on page 1",
       {orvak::err(ClientError{401, "session_changed"})},
       std::nullopt,
       1,
       ClientError{401, "session_changed"}},
  };

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedRuntime runtime(c.answers);
    auto result = runtime.list("/v1/friends?limit=100", false, false);
    // Not fatal, so the result is still examined when the number of calls is wrong.
    EXPECT_EQ(runtime.paths.size(), c.calls);
    if (c.expected) {
      ASSERT_TRUE(result.ok()) << result.error().code;
      EXPECT_EQ(result.value(), *c.expected);
      continue;
    }
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
}

// The cursor is added to the first path, not to the previous one, so the third path holds n2
// alone. The encoding is that of form data: a space becomes "+", "*" stays, "~" becomes %7E, and
// the two UTF-8 bytes of "é" become %C3%A9.
TEST(Catalog, NextPathStartsFromTheFirstPathWithTheEncodedCursor) {
  for (bool snapshot : {true, false}) {
    ScriptedRuntime runtime({page(items(2, "a"), true, "a b&c~*/é"),
                             page(items(1, "b"), true, "n2"), page(items(1, "c"), false)});
    auto result = runtime.list("/v1/dm?limit=100", snapshot, false);
    ASSERT_TRUE(result.ok()) << result.error().code;
    EXPECT_EQ(result.value(), reply(concat({items(2, "a"), items(1, "b"), items(1, "c")})));
    EXPECT_EQ(runtime.paths, (std::vector<std::string>{
                                 "/v1/dm?limit=100", "/v1/dm?limit=100&cursor=a+b%26c%7E*%2F%C3%A9",
                                 "/v1/dm?limit=100&cursor=n2"}));
    // The flag must reach all three page requests, not just the first.
    EXPECT_EQ(runtime.local_reads, std::vector<bool>(3, snapshot));
    // The first 17 bytes of the text show that has_more is written ahead of the items.
    EXPECT_EQ(orvak::write_json(result.value()).substr(0, 17), R"({"has_more":false)");
  }
}

TEST(Catalog, CutsAfterTwentyPagesAndSaysSo) {
  std::vector<ClientResult<Json>> endless;
  for (int i = 0; i < 21; ++i) {
    // Ids and cursors are unique over all 21 pages, or the listing would be refused before it
    // reached the cap. The dash matters: without it "p1" with item 10 and "p11" with item 0 would
    // both give "p110".
    endless.push_back(
        page(items(100, "p" + std::to_string(i) + "-"), true, "c" + std::to_string(i)));
  }
  ScriptedRuntime runtime(endless);
  auto result = runtime.list("/v1/topics?limit=100&participating=true", true, false);
  ASSERT_TRUE(result.ok()) << result.error().code;
  EXPECT_EQ(result.value()["has_more"], true);
  EXPECT_EQ(result.value()["items"].size(), 2000u);
  EXPECT_EQ(result.value()["items"][0], Json({{"id", "p0-0"}}));
  // Page 19 counted from zero is the twentieth: 19 * 100 + 99 = 1999. Nothing of the scripted page
  // p20 appears.
  EXPECT_EQ(result.value()["items"][1999], Json({{"id", "p19-99"}}));
  EXPECT_EQ(orvak::write_json(result.value()).substr(0, 16), R"({"has_more":true)");
  EXPECT_EQ(runtime.paths.size(), 20u);

  // A twentieth page whose cursor is no good still fails the listing.
  std::vector<ClientResult<Json>> broken(endless.begin(), endless.begin() + 19);
  // "c0" was already given by the first page. The cap means this cursor would not be followed, yet
  // it is checked before the list is cut.
  broken.push_back(page(items(100, "bad-"), true, "c0"));
  ScriptedRuntime repeating(broken);
  auto refused = repeating.list("/v1/topics?limit=100&participating=true", true, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kInvalidResponse);

  // Twenty full pages, the last one final: the largest list there is.
  std::vector<ClientResult<Json>> full(endless.begin(), endless.begin() + 19);
  // The same number of items as the cut list, but here the twentieth page says that nothing
  // follows.
  full.push_back(page(items(100, "last-"), false));
  ScriptedRuntime complete(full);
  auto listed = complete.list("/v1/topics?limit=100&participating=true", true, false);
  ASSERT_TRUE(listed.ok()) << listed.error().code;
  EXPECT_EQ(listed.value()["items"].size(), 2000u);
  EXPECT_EQ(listed.value()["items"][1999], Json({{"id", "last-99"}}));
  EXPECT_EQ(complete.paths.size(), 20u);
}

// Stripping removes just the "subscription" member and leaves the others as they were. The second
// device has none, which must not be an error, and with the flag off the first one passes through
// whole.
TEST(Catalog, SubscriptionRemovedOnlyWhenAsked) {
  const Json device = {{"id", "d1"}, {"subscription", {{"plan", "x"}}}, {"name", "laptop"}};
  const Json plain = {{"id", "d2"}, {"name", "phone"}};
  for (bool strip : {true, false}) {
    SCOPED_TRACE(strip);
    ScriptedRuntime runtime({page(Json::array({device, plain}), false)});
    auto result = runtime.list("/v1/agent/connections?limit=100", false, strip);
    ASSERT_TRUE(result.ok()) << result.error().code;
    // Works on a copy, since device is used again in the second round.
    Json expected_device = device;
    if (strip) expected_device.erase("subscription");
    EXPECT_EQ(result.value(), reply(Json::array({expected_device, plain})));
  }
}

}  // namespace
}  // namespace tolvi::bridge
