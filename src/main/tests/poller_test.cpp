// One check of the hidden-window poller at a time, driven by the test instead of the
// 8-second timer.

#include "main/poller.hpp"

#include <gtest/gtest.h>

#include "main/tests/shell_support.hpp"

namespace tolvi::testing {
namespace {

class ShellPoller : public ::testing::Test {
 protected:
  void SetUp() override {
    revision = rig.desktop.store(human_token("pollertoken1"));
    answer_unread(Answer::json({{"unread_count", 12}}));
  }
  void answer_unread(Answer answer) {
    rig.desktop.runtime.set_handler([answer](const Received&) { return answer; });
  }
  std::size_t unread_calls() { return rig.desktop.runtime.count("GET /local/v1/unread"); }

  ShellRig rig;
  std::string revision;
};

TEST_F(ShellPoller, VisibleWindowIsNotChecked) {
  rig.clear_lines();
  EXPECT_TRUE(rig.check_hidden_window());
  EXPECT_EQ(unread_calls(), 0u);
  EXPECT_TRUE(rig.events("tray").empty());
  EXPECT_FALSE(rig.gate().polling);
}

TEST_F(ShellPoller, HiddenAndMinimizedWindowsAreChecked) {
  ASSERT_EQ(rig.request({{"op", "shell_ready"}, {"document", "0"}})["ok"], nullptr);
  rig.act("close");
  rig.clear_lines();
  EXPECT_TRUE(rig.check_hidden_window());
  EXPECT_EQ(unread_calls(), 1u);
  auto titles = rig.events("tray");
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0]["title"], " 12");
  EXPECT_FALSE(rig.gate().polling);
  EXPECT_FALSE(rig.gate().stale);

  rig.act("tray_click");
  ASSERT_EQ(rig.request({{"op", "shell_ready"}, {"document", "1"}})["ok"], nullptr);
  rig.settle();
  ASSERT_TRUE(rig.window_state()["visible"].get<bool>());
  EXPECT_TRUE(rig.check_hidden_window());
  EXPECT_EQ(unread_calls(), 1u);
  rig.act("minimize");
  EXPECT_TRUE(rig.check_hidden_window());
  EXPECT_EQ(unread_calls(), 2u);
}

TEST_F(ShellPoller, FailedWindowQuestionSkipsTheTick) {
  rig.shell().fail_next("is_visible");
  rig.shell().fail_next("is_minimized");
  rig.clear_lines();
  EXPECT_TRUE(rig.check_hidden_window());
  EXPECT_EQ(unread_calls(), 0u);
  EXPECT_TRUE(rig.events("tray").empty());
}

TEST_F(ShellPoller, WhichFailuresMeanTheSessionWasRevoked) {
  struct Case {
    int status;
    std::string code;
    bool revoked;
  };
  const std::vector<Case> cases = {
      {401, "unauthorized", true}, {403, "forbidden", true},
      {410, "gone", true},         {503, "revocation_unconfirmed", true},
      {404, "not_found", false},   {409, "conflict", false},
      {502, "bad_gateway", false}, {503, "daemon_unavailable", false},
  };
  rig.act("close");
  for (const auto& c : cases) {
    answer_unread(Answer::error(c.status, c.code));
    rig.set_gate(shell::ReopenGate{});
    EXPECT_TRUE(rig.check_hidden_window());
    rig.settle();
    shell::ReopenGate gate = rig.gate();
    EXPECT_EQ(gate.stale, c.revoked) << c.status << " " << c.code;
    EXPECT_FALSE(gate.polling);
    // Nobody sees the window: nothing visible happens until it is opened.
    EXPECT_EQ(gate.generation, 0u);
  }
  EXPECT_TRUE(shell::counts_as_revoked({401, "x"}));
  EXPECT_FALSE(shell::counts_as_revoked({503, "request_unconfirmed"}));
}

TEST_F(ShellPoller, RevokedSessionReloadsWhenTheWindowIsOpened) {
  rig.act("close");
  answer_unread(Answer::error(401, "session_changed"));
  EXPECT_TRUE(rig.check_hidden_window());
  rig.settle();
  EXPECT_TRUE(rig.gate().stale);
  EXPECT_FALSE(rig.window_state()["visible"].get<bool>());
  rig.act("tray_click");
  EXPECT_EQ(rig.gate().generation, 1u);
  EXPECT_TRUE(rig.gate().reloading);
}

TEST_F(ShellPoller, WithoutAStoredSessionNoRequestButTheTitleIsCleared) {
  rig.desktop.forget_stored();
  rig.act("close");
  rig.clear_lines();
  EXPECT_TRUE(rig.check_hidden_window());
  EXPECT_EQ(rig.desktop.runtime.count(), 0u);
  auto titles = rig.events("tray");
  ASSERT_EQ(titles.size(), 1u);
  EXPECT_EQ(titles[0]["title"], nullptr);
}

TEST_F(ShellPoller, NoCheckWhileReloading) {
  rig.act("close");
  rig.act("tray_click");
  ASSERT_TRUE(rig.gate().reloading);
  rig.clear_lines();
  EXPECT_TRUE(rig.check_hidden_window());
  EXPECT_EQ(unread_calls(), 0u);
  EXPECT_TRUE(rig.events("tray").empty());
}

}  // namespace
}  // namespace tolvi::testing
