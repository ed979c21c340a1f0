// Lists through Desktop::answer: the kept reply while the runtime's pages stay the same
// for the same session and read, the runtime still asked every time.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "bridge/tests/desktop_support.hpp"

namespace tolvi::testing {
namespace {

using orvak::Json;

const std::string kToken = human_token("lists-token-1");
const std::string kOtherToken = human_token("lists-token-2");

// Goes through `Desktop::answer`, while `rig.call` goes through `Desktop::handle`. A request that
// can't be decoded throws, so a mistake in a test is not taken for a refusal by the Desktop.
ClientResult<bridge::Answer> answer(DesktopRig& rig, const Json& request) {
  auto decoded = bridge::Request::deserialize(request);
  if (!decoded) throw std::runtime_error("malformed request: " + decoded.error().text());
  return run_to_end(rig.desktop->answer(std::move(decoded).value()));
}

Json dms_page(int count) {
  Json items = Json::array();
  for (int i = 0; i < count; ++i) items.push_back({{"id", "dm_" + std::to_string(i)}});
  return {{"items", std::move(items)}, {"has_more", false}};
}

TEST(DesktopLists, UnchangedListsAreTheKeptReply) {
  DesktopRig rig;
  const std::string r = rig.store(kToken);
  int count = 3;
  // The handler holds `count` by reference, so assigning 4 to it later changes the runtime's next
  // page without a new handler.
  rig.runtime.set_handler([&count](const Received&) { return Answer::json(dms_page(count)); });
  const Json dms = {{"op", "dms"}, {"revision", r}};

  auto first = answer(rig, dms);
  ASSERT_TRUE(first.ok()) << first.error().code;
  ASSERT_NE(first->kept, nullptr);
  EXPECT_EQ(first->kept->at("items").size(), 3u);
  EXPECT_EQ(*first->kept, rig.call(dms).value());

  // Empties the log so that the count below covers the second answer alone: one request, although
  // the kept reply is reused.
  rig.runtime.clear();
  auto again = answer(rig, dms);
  ASSERT_TRUE(again.ok());
  // Compares pointers: the very same object must come back, not an equal copy.
  EXPECT_EQ(again->kept, first->kept);
  EXPECT_EQ(rig.runtime.count("GET /v1/dm?limit=100"), 1u);

  // A snapshot read is another list.
  auto snapshot = answer(rig, {{"op", "dms"}, {"revision", r}, {"snapshot", true}});
  ASSERT_TRUE(snapshot.ok());
  EXPECT_NE(snapshot->kept, first->kept);
  // The runtime sends the same page for both reads, so the contents match while the objects
  // differ.
  EXPECT_EQ(*snapshot->kept, *first->kept);

  count = 4;
  auto changed = answer(rig, dms);
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(changed->kept->at("items").size(), 4u);

  // Another session never sees the list of the one before.
  const std::string other = rig.store(kOtherToken);
  auto theirs = answer(rig, {{"op", "dms"}, {"revision", other}});
  ASSERT_TRUE(theirs.ok());
  EXPECT_NE(theirs->kept, changed->kept);
  // Storing the second token replaced the first session, so the old revision `r` is now refused.
  // The error is wrapped again because `outcome` takes a JSON result.
  EXPECT_EQ(outcome(orvak::err(answer(rig, dms).error())), error_of(401, "session_changed"));
}

TEST(DesktopLists, OtherOperationsAndFaultsComeAsBefore) {
  DesktopRig rig;
  const std::string r = rig.store(kToken);
  rig.runtime.set_handler([](const Received& received) {
    if (received.target == "/v1/me") return Answer::json({{"actor", {{"type", "human"}}}});
    return Answer::error(503, "daemon_unavailable");
  });
  for (const Json& request :
       {Json{{"op", "account"}, {"revision", r}}, Json{{"op", "contacts"}, {"revision", r}},
        Json{{"op", "devices"}}, Json{{"op", "session"}}}) {
    SCOPED_TRACE(request.dump());
    // Sends one request down both routes. They must agree on the error, or on a value that arrives
    // in `value` with `kept` left null.
    auto answered = answer(rig, request);
    auto handled = rig.call(request);
    ASSERT_EQ(answered.ok(), handled.ok());
    if (!handled) {
      EXPECT_EQ(answered.error(), handled.error());
      continue;
    }
    EXPECT_EQ(answered->kept, nullptr);
    EXPECT_EQ(answered->value, handled.value());
  }
}

}  // namespace
}  // namespace tolvi::testing
