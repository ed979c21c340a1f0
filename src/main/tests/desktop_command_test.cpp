// The `desktop` command entry: argument checks, shell_ready, the refusal while the page
// is being reloaded, the session offer and the tray title refresh.

#include "main/desktop_command.hpp"

#include <gtest/gtest.h>

#include "main/tests/shell_support.hpp"

namespace tolvi::testing {
namespace {

orvak::Json error(int status, const std::string& code) {
  return {{"code", code}, {"status", status}};
}

class DesktopCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    rig.desktop.runtime.set_handler([](const Received& r) {
      if (r.line() == "GET /local/v1/unread") return Answer::json({{"unread_count", 7}});
      if (r.line() == "POST /local/v1/sync") return Answer::json({{"synced", true}});
      return Answer::error(404, "not_found");
    });
  }
  void start_reload() {
    rig.act("close");
    rig.act("tray_click");
    ASSERT_TRUE(rig.gate().reloading);
    rig.clear_lines();
  }

  ShellRig rig;
};

TEST_F(DesktopCommand, MalformedCallsAreRejectedAsTextWithoutRuntimeCalls) {
  const std::vector<orvak::Json> args = {
      orvak::Json::object(),
      {{"other", 1}},
      {{"request", 5}},
      {{"request", nullptr}},
      {{"request", {{"op", "nope"}}}},
      {{"request", orvak::Json::object()}},
      {{"request", {{"op", "history"}}}},
      {{"request", {{"op", "unread"}, {"revision", 5}}}},
      {{"request", {{"op", "shell_ready"}, {"document", 7}}}},
      {{"request", {{"op", "read"}, {"id", "conv_x"}, {"sequence", -1}}}},
  };
  for (const auto& a : args) {
    orvak::Json answer = rig.call(a);
    ASSERT_TRUE(answer.contains("rejected")) << a << " -> " << answer;
    EXPECT_TRUE(answer["rejected"].is_string()) << a;
    EXPECT_FALSE(answer["rejected"].get<std::string>().empty()) << a;
  }
  orvak::Json other = rig.call({{"request", {{"op", "session"}}}}, "window_title");
  EXPECT_TRUE(other["rejected"].is_string());
  EXPECT_EQ(rig.desktop.runtime.count(), 0u);
  EXPECT_TRUE(rig.events("tray").empty());
}

TEST_F(DesktopCommand, ShellReadyDocumentMustBeAnUnsignedNumber) {
  for (const char* good : {"+7", "007", "0", "18446744073709551615"})
    EXPECT_EQ(rig.request({{"op", "shell_ready"}, {"document", good}})["ok"], nullptr) << good;
  for (const char* bad : {"", "+", "-", "-0", "7a", " 7", "18446744073709551616"}) {
    orvak::Json answer = rig.request({{"op", "shell_ready"}, {"document", bad}});
    EXPECT_EQ(answer["error"], error(400, "invalid_request")) << '"' << bad << '"';
  }
}

TEST_F(DesktopCommand, WhileReloadingOnlyLogoutAndShellReadyRun) {
  start_reload();
  EXPECT_EQ(rig.request({{"op", "shell_ready"}, {"document", "5"}})["ok"], nullptr);
  EXPECT_EQ(rig.request({{"op", "session"}})["error"], error(409, "session_changed"));
  EXPECT_EQ(rig.request({{"op", "unread"}, {"revision", std::string(64, 'a')}})["error"],
            error(409, "session_changed"));
  EXPECT_EQ(rig.request({{"op", "account"}, {"revision", std::string(64, 'a')}})["error"],
            error(409, "session_changed"));
  rig.settle();
  EXPECT_TRUE(rig.events("tray").empty());
  EXPECT_EQ(rig.desktop.runtime.count(), 0u);

  // Signing out is never held back; it runs (and fails here: no such session).
  orvak::Json logout = rig.request({{"op", "logout"}, {"revision", std::string(64, 'a')}});
  EXPECT_TRUE(logout.contains("error") || logout.contains("ok")) << logout;
  EXPECT_NE(logout.value("error", orvak::Json()), error(409, "session_changed"));
  rig.wait_for([](const orvak::Json& l) { return l.value("event", "") == "tray"; });
}

TEST_F(DesktopCommand, TitleFollowsSessionLogoutAndUnreadWhetherTheySucceedOrNot) {
  std::string revision = rig.desktop.store(human_token("commandtoken1"));
  orvak::Json unread = rig.request({{"op", "unread"}, {"revision", revision}});
  ASSERT_TRUE(unread.contains("ok")) << unread;
  EXPECT_EQ(rig.wait_for([](const orvak::Json& l) {
    return l.value("event", "") == "tray" && l["title"].is_string();
  })["title"],
            " 7");

  rig.clear_lines();
  orvak::Json sync = rig.request({{"op", "sync"}, {"revision", revision}});
  EXPECT_TRUE(sync.contains("ok")) << sync;
  rig.settle();
  EXPECT_TRUE(rig.events("tray").empty());

  // A failing unread check still refreshes.
  rig.desktop.runtime.set_handler([](const Received&) { return Answer::error(502, "bad"); });
  rig.clear_lines();
  EXPECT_TRUE(rig.request({{"op", "unread"}, {"revision", revision}}).contains("error"));
  rig.wait_for([](const orvak::Json& l) { return l.value("event", "") == "tray"; });

  // So does a failing session check.
  ShellRig without_store(DesktopRig::Options{}.without_store());
  orvak::Json session = without_store.request({{"op", "session"}});
  EXPECT_EQ(session["error"], error(500, "private_session_unavailable"));
  without_store.wait_for([](const orvak::Json& l) { return l.value("event", "") == "tray"; });
  EXPECT_EQ(without_store.gate(), shell::ReopenGate{});
}

TEST_F(DesktopCommand, SessionReplyIsOfferedForTheDocumentThatAsked) {
  std::string revision = rig.desktop.store(human_token("commandtoken2"));
  orvak::Json session = rig.request({{"op", "session"}});
  ASSERT_EQ(session["ok"]["revision"], revision);
  rig.wait_for([](const orvak::Json& l) { return l.value("event", "") == "tray"; });
  EXPECT_EQ(rig.gate().offered_revision, std::optional<shell::SessionState>(revision));

  // The page confirms the offered revision.
  rig.request({{"op", "shell_ready"}, {"document", "0"}, {"revision", revision}});
  rig.settle();
  EXPECT_EQ(rig.gate().shown_revision, std::optional<shell::SessionState>(revision));
  EXPECT_FALSE(rig.gate().offered_revision);

  // Signed out elsewhere: the next check offers "no session".
  rig.desktop.forget_stored();
  EXPECT_EQ(rig.request({{"op", "session"}})["ok"]["revision"], nullptr);
  rig.settle();
  EXPECT_EQ(rig.gate().offered_revision, std::optional<shell::SessionState>(shell::SessionState()));
}

TEST_F(DesktopCommand, AnswersMayComeOutOfOrder) {
  std::string revision = rig.desktop.store(human_token("commandtoken3"));
  Gate release;
  rig.desktop.runtime.set_handler([&](const Received& r) {
    if (r.line() == "GET /local/v1/unread") release.wait();
    return Answer::json({{"unread_count", 1}});
  });
  rig.feed({{"id", "slow"},
            {"command", "desktop"},
            {"args", {{"request", {{"op", "unread"}, {"revision", revision}}}}}});
  orvak::Json fast = rig.request({{"op", "shell_ready"}, {"document", "0"}});
  EXPECT_EQ(fast["ok"], nullptr);
  release.open();
  auto is_slow = [](const orvak::Json& l) { return l.contains("id") && l["id"] == "slow"; };
  orvak::Json slow = rig.wait_for(is_slow);
  EXPECT_TRUE(slow.contains("ok")) << slow;
  auto lines = rig.lines();
  auto position = [&](const std::function<bool(const orvak::Json&)>& match) {
    return std::find_if(lines.begin(), lines.end(), match) - lines.begin();
  };
  EXPECT_LT(position([](const orvak::Json& l) { return l.contains("id") && l["id"].is_number(); }),
            position(is_slow));
}

// Every call thread busy with a sync the runtime never answers (calls time out at a tenth
// of their usual time): what the program knows itself is answered at once, and a call in
// line is given up at its own scaled deadline, long before the syncs end.
TEST(DesktopCommandQueue, ACallInLineKeepsItsOwnDeadlineAndTheSessionCheckNoLine) {
  ShellRig rig(DesktopRig::Options().scale_timeouts(0.1));
  const std::string revision = rig.desktop.store(human_token("queuetoken1"));
  rig.desktop.runtime.set_handler([](const Received& r) {
    if (r.line() == "POST /local/v1/sync") return Answer::silence();
    return Answer::json({{"name", "A"}});
  });
  for (std::size_t i = 0; i < client::CallThreads::kMostThreads; ++i)
    rig.feed({{"id", "sync" + std::to_string(i)},
              {"command", "desktop"},
              {"args", {{"request", {{"op", "sync"}, {"revision", revision}}}}}});
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (rig.desktop.runtime.count("POST /local/v1/sync") < client::CallThreads::kMostThreads) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the syncs did not all start";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto a_sync_ended = [&] {
    for (const auto& line : rig.lines())
      if (line.contains("id") && line["id"].is_string() &&
          line["id"].get<std::string>().starts_with("sync"))
        return true;
    return false;
  };

  EXPECT_EQ(rig.request({{"op", "session"}})["ok"]["revision"], revision);
  EXPECT_EQ(rig.request({{"op", "cancel_login"}})["ok"], nullptr);
  EXPECT_FALSE(a_sync_ended());

  orvak::Json queued = rig.request({{"op", "account"}, {"revision", revision}});
  EXPECT_EQ(queued["error"], error(503, "daemon_unavailable")) << queued;
  EXPECT_FALSE(a_sync_ended());
  EXPECT_EQ(rig.desktop.runtime.count("GET /v1/me"), 0u);
}

}  // namespace
}  // namespace tolvi::testing
