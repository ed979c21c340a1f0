// Work handed to the main loop from the call threads: it runs on the loop's own thread,
// wakes a loop that waits for events, and never runs on the thread that handed it over.

#include "platform/gtk/main_loop.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tolvi::platform {
namespace {

// Fails the waiting iteration instead of hanging the test when nothing wakes the loop.
constexpr guint kDeadlineMs = 60'000;

struct Ran {
  std::atomic<bool> done{false};
  std::atomic<bool> on_poster{false};
};

// Posts from a thread of its own, noting whether the task ran on that thread.
void post_from_thread(Ran& ran) {
  std::thread poster([&ran] {
    const auto self = std::this_thread::get_id();
    post_to_main_loop([&ran, self] {
      ran.on_poster = std::this_thread::get_id() == self;
      ran.done = true;
    });
  });
  poster.join();
}

// Iterates the default context, blocking for events, until the task ran or the deadline.
bool iterate_until_done(Ran& ran) {
  std::atomic<bool> late{false};
  guint deadline = g_timeout_add(
      kDeadlineMs,
      +[](gpointer late) -> gboolean {
        *static_cast<std::atomic<bool>*>(late) = true;
        return G_SOURCE_REMOVE;
      },
      &late);
  while (!ran.done && !late) g_main_context_iteration(nullptr, TRUE);
  if (!late) g_source_remove(deadline);
  return ran.done;
}

TEST(MainLoopPost, RunsOnTheLoopThreadNeverOnThePoster) {
  GMainContext* context = g_main_context_default();
  // Posted while another thread holds the context and is waiting in it for events; and
  // posted while no thread holds it, as when the loop has not started or has just ended.
  for (bool held : {true, false}) {
    SCOPED_TRACE(held ? "context held" : "context not held");
    Ran ran;
    if (held) {
      ASSERT_TRUE(g_main_context_acquire(context));
      std::thread poster([&ran] { post_from_thread(ran); });
      EXPECT_TRUE(iterate_until_done(ran));
      poster.join();
      g_main_context_release(context);
    } else {
      post_from_thread(ran);
      EXPECT_FALSE(ran.done);
      ASSERT_TRUE(g_main_context_acquire(context));
      EXPECT_TRUE(iterate_until_done(ran));
      g_main_context_release(context);
    }
    EXPECT_FALSE(ran.on_poster);
  }
}

TEST(MainLoopPost, RunsAtOnceOnTheLoopThread) {
  GMainContext* context = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(context));
  bool ran = false;
  post_to_main_loop([&ran] { ran = true; });
  EXPECT_TRUE(ran);
  g_main_context_release(context);
}

}  // namespace
}  // namespace tolvi::platform
