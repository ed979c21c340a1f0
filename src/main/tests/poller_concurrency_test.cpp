// The poller's check racing with a person opening the window.

#include <gtest/gtest.h>

#include <thread>

#include "main/poller.hpp"
#include "main/tests/shell_support.hpp"

namespace tolvi::testing {
namespace {

TEST(ShellPollerConcurrency, WindowOpenedDuringACheckReloadsAndTheLateCheckChangesNothing) {
  ShellRig rig;
  std::string revision = rig.desktop.store(human_token("pollertoken2"));
  Gate release;
  rig.desktop.runtime.set_handler([&](const Received&) {
    release.wait();
    return Answer::error(401, "session_changed");
  });
  rig.act("close");
  auto check = rig.start_check();
  // Wait until the check is in flight.
  while (!rig.gate().polling) std::this_thread::yield();
  rig.act("tray_click");
  shell::ReopenGate during = rig.gate();
  EXPECT_TRUE(during.reloading);
  EXPECT_FALSE(during.polling);
  EXPECT_EQ(during.generation, 1u);
  release.open();
  ASSERT_EQ(check.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(check.get());
  rig.settle();
  EXPECT_EQ(rig.gate(), during);
}

TEST(ShellPollerConcurrency, RevocationNoticedAfterThePersonReopenedTheWindowReloadsIt) {
  ShellRig rig;
  rig.desktop.store(human_token("pollertoken3"));
  ASSERT_EQ(rig.request({{"op", "shell_ready"}, {"document", "0"}})["ok"], nullptr);
  Gate release;
  rig.desktop.runtime.set_handler([&](const Received&) {
    release.wait();
    return Answer::error(403, "forbidden");
  });
  rig.act("close");
  auto check = rig.start_check();
  while (!rig.gate().polling) std::this_thread::yield();
  // Shown again without going through show_window (say, by the window manager).
  rig.on_main([&] { rig.app.shell.window("main")->show(); });
  release.open();
  ASSERT_EQ(check.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  rig.settle();
  rig.settle();
  shell::ReopenGate gate = rig.gate();
  EXPECT_EQ(gate.generation, 1u);
  EXPECT_TRUE(gate.reloading);
  EXPECT_FALSE(gate.stale);
}

}  // namespace
}  // namespace tolvi::testing
