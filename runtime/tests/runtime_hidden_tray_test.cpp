// The tray count while the window is hidden: the program's hidden-window poller asks the
// runtime for the unread count, and a room marked read on another device shows in the
// title by the next poll, with no sync from the page in between.

#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/harness.hpp"
#include "support/headless.hpp"

namespace orvak::runtime::test {
namespace {

using namespace std::chrono_literals;

// The poller ticks every 8 seconds; a loaded machine may stretch a tick.
constexpr auto kWithinAPoll = 30s;

Json title_for(std::int64_t unread) {
  if (unread == 0) return nullptr;
  if (unread > 99) return " 99+";
  std::string title = " ";
  title += std::to_string(unread);
  return title;
}

TEST(HiddenTray, ARoomMarkedReadElsewhereShowsInTheTitleByTheNextPoll) {
  RuntimeProcess runtime({"--demo"});
  ASSERT_TRUE(runtime.start()) << runtime.log();
  std::vector<std::string> env = headless_env(runtime);
  env.push_back(std::string("ORVAK_API_URL=") + kApiBase);  // the workspace the harness uses
  Headless tolvi(TOLVI_BINARY, env);

  const Json begun = tolvi.desktop({{"op", "begin_login"}});
  ASSERT_TRUE(begun.contains("ok")) << begun;
  approve(runtime, begun["ok"]["code"].get<std::string>());
  Json polled;
  for (int i = 0; i < 300; ++i) {
    polled = tolvi.desktop({{"op", "poll_login"}});
    if (!polled.contains("error")) break;
    const std::string code = polled["error"].value("code", "");
    if (code != "authorization_pending" && code != "slow_down") break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(polled.contains("ok")) << polled;

  // Another device of the same person, and a room of the demo with unread messages.
  std::string device = sign_in(runtime);
  auto unread_now = [&] {
    auto count = call(runtime.socket_path(), "GET", "/local/v1/unread", std::nullopt, device,
                      {{"x-orvak-local-read", "snapshot"}});
    EXPECT_EQ(count.status, 200) << count.body;
    return count.json()["unread_count"].get<std::int64_t>();
  };
  Json room;
  for (const char* list : {"/v1/dm?limit=100", "/v1/topics?limit=100&participating=true"}) {
    const Json page = call(runtime.socket_path(), "GET", list, std::nullopt, device).json();
    for (const auto& item : page.value("items", Json::array())) {
      if (room.is_null() && item.value("unread_count", 0) > 0) room = item;
    }
  }
  ASSERT_TRUE(room.is_object()) << "the demo has unread rooms";
  const std::int64_t before = unread_now();
  ASSERT_GE(before, room["unread_count"].get<std::int64_t>());

  // The window is hidden: only the poller keeps the title.
  tolvi.send({{"action", "close"}});
  auto hidden = tolvi.event(
      [](const Json& e) { return e["event"] == "window" && e["visible"] == false; }, 10s);
  ASSERT_TRUE(hidden) << "the window did not hide";
  auto shown = tolvi.event(
      [&](const Json& e) { return e["event"] == "tray" && e["title"] == title_for(before); },
      kWithinAPoll);
  ASSERT_TRUE(shown) << "the hidden window's title never showed " << title_for(before);

  auto marked = call(runtime.socket_path(), "PUT",
                     "/v1/conversations/" + room["conversation_id"].get<std::string>() + "/read",
                     Json{{"sequence", room["head_sequence"]}}, device);
  ASSERT_EQ(marked.status, 200) << marked.body;
  const std::int64_t after = unread_now();
  ASSERT_LT(after, before);
  auto followed = tolvi.event(
      [&](const Json& e) { return e["event"] == "tray" && e["title"] == title_for(after); },
      kWithinAPoll);
  EXPECT_TRUE(followed) << "the title stayed at " << title_for(before) << " instead of "
                        << title_for(after);
  EXPECT_EQ(tolvi.finish(), 0);
  runtime.stop(SIGTERM);
}

}  // namespace
}  // namespace orvak::runtime::test
