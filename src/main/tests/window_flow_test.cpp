// show_window, shell_ready, the navigation filter and the person's actions, on the
// headless backend with the program's own wiring.

#include "main/window_flow.hpp"

#include <gtest/gtest.h>

#include "main/document.hpp"
#include "main/tests/shell_support.hpp"

namespace tolvi::testing {
namespace {

using shell::ReopenGate;

orvak::Json shell_ready_request(const std::string& document,
                                std::optional<std::string> revision = std::nullopt) {
  orvak::Json request = {{"op", "shell_ready"}, {"document", document}};
  if (revision) request["revision"] = *revision;
  return request;
}

class WindowFlow : public ::testing::Test {
 protected:
  // The first page reports itself as a page without a session, as the web client does.
  void accept_first_page() {
    ASSERT_EQ(rig.request(shell_ready_request("0")), (orvak::Json{{"id", 1}, {"ok", nullptr}}));
    rig.settle();
    ASSERT_EQ(rig.gate().shown_revision, std::optional<shell::SessionState>(shell::SessionState()));
  }
  void show_window() {
    rig.on_main([this] { shell::show_window(rig.app); });
    rig.settle();  // the navigation runs after the call, as in a web view
  }
  bool visible() { return rig.window_state()["visible"].get<bool>(); }
  std::string url() { return rig.window_state()["url"].get<std::string>(); }

  ShellRig rig;
};

TEST_F(WindowFlow, StartsVisibleOnTheStartPageAsDocumentZero) {
  EXPECT_TRUE(visible());
  EXPECT_EQ(url(), "tolvi://localhost/index.html");
  EXPECT_EQ(rig.gate(), ReopenGate{});
}

TEST_F(WindowFlow, VisibleWindowIsOnlyFocused) {
  accept_first_page();
  rig.clear_lines();
  show_window();
  EXPECT_EQ(rig.events("focus").size(), 1u);
  EXPECT_TRUE(rig.events("navigated").empty());
  EXPECT_EQ(rig.gate().generation, 0u);
}

TEST_F(WindowFlow, HiddenWindowWithTheSameSessionIsRevealedAsItIs) {
  accept_first_page();
  rig.act("close");
  EXPECT_FALSE(visible());
  rig.clear_lines();
  rig.act("tray_click");
  EXPECT_TRUE(visible());
  EXPECT_TRUE(rig.events("navigated").empty());
  EXPECT_EQ(rig.gate().generation, 0u);
}

TEST_F(WindowFlow, ReloadHidesNavigatesAndRevealsOnTheMatchingShellReady) {
  // Nothing was shown yet, so the page must be replaced.
  rig.act("close");
  rig.clear_lines();
  rig.act("launch");
  EXPECT_FALSE(visible());
  EXPECT_EQ(url(), "tolvi://localhost/?tolvi_document=1");
  ReopenGate gate = rig.gate();
  EXPECT_TRUE(gate.reloading);
  EXPECT_EQ(gate.generation, 1u);
  EXPECT_EQ(rig.events("tray").size(), 1u);  // the title is refreshed before hiding

  // Clicking again while the reload runs does not start another.
  rig.act("tray_click");
  EXPECT_EQ(rig.gate().generation, 1u);

  // The old document, and a revision nobody offered, do not reveal the window.
  rig.request(shell_ready_request("0"));
  rig.request(shell_ready_request("1", std::string(64, 'c')));
  rig.settle();
  EXPECT_FALSE(visible());
  EXPECT_TRUE(rig.gate().reloading);

  rig.request(shell_ready_request("+1"));
  rig.settle();
  EXPECT_TRUE(visible());
  gate = rig.gate();
  EXPECT_FALSE(gate.reloading);
  EXPECT_EQ(gate.shown_revision, std::optional<shell::SessionState>(shell::SessionState()));
}

TEST_F(WindowFlow, UnreadableSessionStoreForcesAReload) {
  ShellRig without_store(DesktopRig::Options{}.without_store());
  ASSERT_EQ(without_store.request(shell_ready_request("0"))["ok"], nullptr);
  without_store.settle();
  without_store.act("close");
  without_store.act("tray_click");
  EXPECT_EQ(without_store.gate().generation, 1u);
  EXPECT_TRUE(without_store.gate().reloading);
}

TEST_F(WindowFlow, ChangedSessionForcesAReload) {
  accept_first_page();
  rig.desktop.store(human_token("flowtoken1"));
  rig.act("close");
  rig.act("tray_click");
  EXPECT_EQ(rig.gate().generation, 1u);
}

TEST_F(WindowFlow, FailedHideEndsTheReloadButKeepsTheNewGeneration) {
  ReopenGate stale;
  stale.stale = true;
  rig.set_gate(stale);
  rig.shell().fail_next("hide");
  rig.act("launch");  // visible, but stale: a reload, whose hide fails
  ReopenGate gate = rig.gate();
  EXPECT_FALSE(gate.reloading);
  EXPECT_EQ(gate.generation, 1u);
  EXPECT_TRUE(visible());
  EXPECT_EQ(url(), "tolvi://localhost/index.html");
  // The running page still carries document 0, which is no longer current.
  rig.request(shell_ready_request("0"));
  rig.settle();
  EXPECT_FALSE(rig.gate().shown_revision);
}

TEST_F(WindowFlow, FailedNavigationEndsTheReload) {
  rig.act("close");
  rig.shell().fail_next("navigate");
  rig.act("tray_click");
  ReopenGate gate = rig.gate();
  EXPECT_FALSE(gate.reloading);
  EXPECT_EQ(gate.generation, 1u);
  EXPECT_FALSE(visible());
  // A later show starts a new reload.
  rig.act("tray_click");
  EXPECT_EQ(rig.gate().generation, 2u);
  EXPECT_EQ(url(), "tolvi://localhost/?tolvi_document=2");
}

TEST_F(WindowFlow, FailedWindowQuestionsCountAsHidden) {
  accept_first_page();
  rig.shell().fail_next("is_visible");
  rig.clear_lines();
  rig.act("tray_click");
  // Not focused only: revealed (the window is in fact visible already).
  EXPECT_EQ(rig.gate().generation, 0u);
  EXPECT_EQ(rig.events("focus").size(), 1u);
}

TEST_F(WindowFlow, StaleDocumentIsReplacedEvenWhenVisible) {
  accept_first_page();
  ReopenGate gate = rig.gate();
  gate.offer(0, std::string(64, 'a'));
  gate.offer(0, std::string(64, 'b'));
  ASSERT_TRUE(gate.stale);
  rig.set_gate(gate);
  rig.request(shell_ready_request("0", std::string(64, 'b')));
  rig.settle();
  EXPECT_EQ(rig.gate().shown_revision, std::optional<shell::SessionState>(shell::SessionState()));
  rig.act("tray_menu", {{"item", "show"}});
  EXPECT_EQ(rig.gate().generation, 1u);
  EXPECT_EQ(url(), "tolvi://localhost/?tolvi_document=1");
}

TEST_F(WindowFlow, NavigationFilterAdmitsOnlyTheCurrentDocument) {
  rig.act("page_navigate", {{"url", "tolvi://localhost/index.html#x"}});
  rig.act("page_navigate", {{"url", "https://example.com/"}});
  rig.act("page_navigate", {{"url", "tolvi://localhost/?tolvi_document=1"}});
  EXPECT_EQ(rig.events("navigated").back()["url"], "tolvi://localhost/index.html#x");
  EXPECT_EQ(rig.events("navigation_refused").size(), 2u);

  rig.act("close");
  rig.act("tray_click");  // document 1 now
  rig.clear_lines();
  rig.act("page_navigate", {{"url", "tolvi://localhost/index.html"}});
  rig.act("page_navigate", {{"url", "tolvi://localhost/?tolvi_document=0"}});
  rig.act("page_navigate", {{"url", "tolvi://localhost/other?tolvi_document=1"}});
  EXPECT_EQ(rig.events("navigation_refused").size(), 2u);
  EXPECT_EQ(rig.events("navigated").size(), 1u);
}

TEST_F(WindowFlow, QuitFromTheMenuAndItsAccelerator) {
  rig.act("tray_menu", {{"item", "nothing"}});
  EXPECT_TRUE(rig.events("exit").empty());
  rig.feed({{"action", "accelerator"}, {"keys", "CmdOrCtrl+Q"}});
  auto exit = rig.wait_for([](const orvak::Json& l) { return l.value("event", "") == "exit"; });
  EXPECT_EQ(exit["status"], 0);
}

TEST_F(WindowFlow, MinimizedWindowIsRevealed) {
  accept_first_page();
  rig.act("minimize");
  EXPECT_TRUE(rig.window_state()["minimized"].get<bool>());
  rig.act("tray_click");
  auto state = rig.window_state();
  EXPECT_FALSE(state["minimized"].get<bool>());
  EXPECT_TRUE(state["visible"].get<bool>());
  EXPECT_EQ(rig.gate().generation, 0u);
}

TEST_F(WindowFlow, CloseHidesWithATrayHostAndMinimizesWithoutOne) {
  accept_first_page();
  struct Case {
    bool host;
    bool visible;
    bool minimized;
  };
  // Without a host the window stays reachable from the task switcher; once a host shows
  // the item again, close hides as before.
  const Case cases[] = {{false, true, true}, {true, false, false}, {false, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    rig.act("tray_click");
    ASSERT_TRUE(visible());
    ASSERT_FALSE(rig.window_state()["minimized"].get<bool>());
    rig.act("tray_host", {{"present", c.host}});
    rig.act("close");
    auto state = rig.window_state();
    EXPECT_EQ(state["visible"].get<bool>(), c.visible);
    EXPECT_EQ(state["minimized"].get<bool>(), c.minimized);
    EXPECT_EQ(rig.gate().generation, 0u);
  }
}

TEST_F(WindowFlow, LostPageIsReplacedAndRevealedWhenItReports) {
  accept_first_page();
  rig.act("page_lost");
  ReopenGate gate = rig.gate();
  EXPECT_TRUE(gate.reloading);
  EXPECT_FALSE(gate.stale);
  EXPECT_EQ(gate.generation, 1u);
  EXPECT_FALSE(visible());
  EXPECT_EQ(url(), "tolvi://localhost/?tolvi_document=1");
  // The new document works: page calls are answered again once it reports.
  ASSERT_EQ(rig.request(shell_ready_request("1"))["ok"], nullptr);
  rig.settle();
  EXPECT_TRUE(visible());
  EXPECT_FALSE(rig.gate().reloading);
  EXPECT_TRUE(rig.request({{"op", "session"}}).contains("ok"));
}

TEST_F(WindowFlow, LostPageOfAHiddenWindowIsReplacedWhenShown) {
  accept_first_page();
  rig.act("close");
  rig.clear_lines();
  rig.act("page_lost");
  EXPECT_FALSE(visible());
  EXPECT_TRUE(rig.events("navigated").empty());
  EXPECT_TRUE(rig.gate().stale);
  // Even with the same session, the dead page is not shown again as it is.
  rig.act("tray_click");
  EXPECT_EQ(url(), "tolvi://localhost/?tolvi_document=1");
  EXPECT_TRUE(rig.gate().reloading);
}

TEST_F(WindowFlow, PageLostDuringAReloadEndsItAndShowsTheWindow) {
  rig.act("close");
  rig.act("launch");
  ASSERT_TRUE(rig.gate().reloading);
  ASSERT_FALSE(visible());
  rig.act("page_lost");
  EXPECT_FALSE(rig.gate().reloading);
  EXPECT_TRUE(rig.gate().stale);
  EXPECT_TRUE(visible());
  // Calls are no longer refused as if a reload were running, and the next show reloads.
  EXPECT_FALSE(rig.request({{"op", "session"}}).contains("error"));
  rig.act("launch");
  EXPECT_EQ(rig.gate().generation, 2u);
}

TEST_F(WindowFlow, ReloadThatNeverReportsIsGivenUp) {
  rig.app.reload_timeout = std::chrono::milliseconds(50);
  rig.act("close");
  rig.act("launch");
  ASSERT_TRUE(rig.gate().reloading);
  rig.clear_lines();
  rig.wait_for([](const orvak::Json& line) {
    return line.value("event", "") == "window" && line.value("visible", false);
  });
  rig.settle();
  ReopenGate gate = rig.gate();
  EXPECT_FALSE(gate.reloading);
  EXPECT_TRUE(gate.stale);
  EXPECT_EQ(gate.generation, 1u);
  EXPECT_TRUE(visible());
}

}  // namespace
}  // namespace tolvi::testing
