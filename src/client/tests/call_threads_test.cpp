// Calls run whole on a call thread: the same answers as from any other task, every
// blocking step bounded by the deadline, signals and the program stopping handled.

#include "client/call_threads.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>

#include "client/client.hpp"
#include "client_support.hpp"
#include "fake_runtime.hpp"

namespace tolvi {
namespace {

using client::CallThreads;
using orvak::Json;
using testing::call;
using testing::describe;
using testing::FakeRuntime;
using testing::marked;
using testing::probe_answer;
using testing::raw_response;
using testing::Reply;
using testing::Script;

constexpr std::string_view kBase = "https://api.example";
constexpr auto kPatience = std::chrono::seconds(60);

Client client_for(const std::filesystem::path& state_dir) {
  return Client::from_parts(state_dir, std::string(kBase), nullptr);
}

Call get(std::string path) {
  Call c;
  c.method = "GET";
  c.path = std::move(path);
  return c;
}

Call post(std::string path) {
  return Call{"POST", std::move(path), Json{{"a", 1}}, std::nullopt, std::string("k"), false};
}

std::string error_text(int status, std::string_view code) {
  return "error " + std::to_string(status) + " \"" + std::string(code) + "\"";
}

// Runs the call as a `desktop` call runs: a task alone on a call thread.
std::string on_call_thread(CallThreads& threads, const Client& client, Call c) {
  std::promise<std::string> result;
  auto answer = result.get_future();
  EXPECT_TRUE(threads.run([&] {
    EXPECT_EQ(CallThreads::current(), &threads);
    result.set_value(describe(call(client, c)));
  }));
  if (answer.wait_for(kPatience) != std::future_status::ready) return "no answer";
  return answer.get();
}

const std::string kHead =
    "HTTP/1.1 200 OK\r\nx-orvak-daemon-protocol: 1\r\nContent-Length: 40\r\n\r\n";

// A runtime that stops part way through: the deadline ends the call, as unconfirmed
// only when the request may have arrived, and the connection is closed.
TEST(CallThreads, StepsAreBoundedByTheDeadlineOnEitherPath) {
  struct Case {
    const char* name;
    Call call;
    Script script;
    std::string expected;
  };
  auto probe_cut = [](std::string bytes) {
    Script s;
    s.probe = Reply::send_then_stall(std::move(bytes));
    return s;
  };
  auto response_cut = [](std::string bytes) {
    Script s;
    s.response = Reply::send_then_stall(std::move(bytes));
    return s;
  };
  const std::string probe = probe_answer();
  const Case cases[] = {
      {"probe header cut", get("/v1/x"), probe_cut("HTTP/1.1 200 OK\r\nx-orv"),
       error_text(503, "daemon_unavailable")},
      {"probe body cut", post("/v1/x"), probe_cut(probe.substr(0, probe.size() - 5)),
       error_text(503, "daemon_unavailable")},
      {"response header cut", post("/v1/x"), response_cut("HTTP/1.1 200 OK\r\n"),
       error_text(503, "request_unconfirmed")},
      {"response body cut", get("/v1/x"), response_cut(kHead + R"({"ok":)"),
       error_text(503, "daemon_unavailable")},
  };
  FakeRuntime fake;
  Client client = client_for(fake.state_dir());
  // Long enough that a loaded machine still reaches the stalled stage before the deadline.
  client.set_timeout_scale(0.1);
  CallThreads threads;
  std::size_t connection = 0;
  for (const Case& c : cases) {
    for (bool alone : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (alone ? " on a call thread" : " from a task"));
      fake.push(c.script);
      std::string result =
          alone ? on_call_thread(threads, client, c.call) : describe(call(client, c.call));
      EXPECT_EQ(result, c.expected);
      EXPECT_TRUE(fake.finished(connection++).client_left);
    }
  }
}

// The rest of the exchange is the same whichever thread runs it.
TEST(CallThreads, AnswersMatchThoseOfAnyOtherTask) {
  const Script cases[] = {
      Script{},
      [] {
        Script s;
        s.response = Reply::send(raw_response(409, marked({{"x-orvak-error-code", "stale"}}), ""));
        return s;
      }(),
      [] {
        Script s;
        s.response = Reply::close();
        return s;
      }(),
      [] {
        Script s;
        s.probe = Reply::send(raw_response(200, {}, testing::probe_body("0.1.40")));
        return s;
      }(),
      [] {
        // White space before the document.
        Script s;
        s.response = Reply::send(kHead + std::string(38, ' ') + "{}");
        return s;
      }(),
  };
  FakeRuntime fake;
  Client client = client_for(fake.state_dir());
  CallThreads threads;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    fake.push(cases[i]);
    fake.push(cases[i]);
    std::string expected = describe(call(client, post("/v1/x")));
    EXPECT_EQ(on_call_thread(threads, client, post("/v1/x")), expected);
    EXPECT_EQ(fake.finished(2 * i).request, fake.finished(2 * i + 1).request);
  }
}

// The kernel's current system call of a thread of this process.
long current_syscall(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  in >> number;
  return number;
}

void ignore_signal(int) {}

// A signal arriving while the call waits on the socket does not end the call.
TEST(CallThreads, SignalsDuringAWaitAreSatOut) {
  struct sigaction action {};
  action.sa_handler = ignore_signal;
  // Without SA_RESTART: the wait returns EINTR.
  ASSERT_EQ(::sigaction(SIGUSR1, &action, nullptr), 0);

  FakeRuntime fake;
  Client client = client_for(fake.state_dir());
  CallThreads threads;
  std::atomic<pid_t> tid{0};
  std::atomic<pthread_t> thread{};
  Script script;
  script.on_request = [&](const std::string&) {
    // Interrupts the wait for the answer several times before the answer goes out.
    for (int i = 0; i < 3; ++i) {
      auto until = std::chrono::steady_clock::now() + kPatience;
      // One reading decides: the thread may leave the wait between two of them.
      long now = -1;
      while ((now = current_syscall(tid)) != SYS_ppoll && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      ASSERT_EQ(now, SYS_ppoll);
      ::pthread_kill(thread, SIGUSR1);
    }
  };
  fake.push(script);
  std::promise<std::string> result;
  auto answer = result.get_future();
  ASSERT_TRUE(threads.run([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    thread = ::pthread_self();
    result.set_value(describe(call(client, get("/v1/x"))));
  }));
  ASSERT_EQ(answer.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(answer.get(), R"(ok {"ok":true})");
  ::signal(SIGUSR1, SIG_DFL);
}

// Stopping the threads ends a call that waits, however long its deadline, as
// unconfirmed; no task is taken afterwards.
TEST(CallThreads, StoppingEndsWaitingCalls) {
  FakeRuntime fake;
  Client client = client_for(fake.state_dir());
  client.set_timeout_scale(1000);
  auto threads = std::make_unique<CallThreads>();
  std::promise<void> requested;
  Script script;
  script.on_request = [&](const std::string&) { requested.set_value(); };
  script.response = Reply::stall();
  fake.push(script);
  std::string result;
  ASSERT_TRUE(threads->run([&] { result = describe(call(client, post("/local/v1/sync"))); }));
  ASSERT_EQ(requested.get_future().wait_for(kPatience), std::future_status::ready);
  threads->stop();
  EXPECT_EQ(result, error_text(503, "request_unconfirmed"));
  EXPECT_TRUE(fake.finished(0).client_left);
  EXPECT_TRUE(threads->stopping());
  EXPECT_FALSE(threads->run([] { ADD_FAILURE() << "ran after stop"; }));
}

// Below the bound tasks never wait for each other: each that finds every thread busy
// gets a new one.
TEST(CallThreadsConcurrency, BusyThreadsNeverHoldBackANewTask) {
  constexpr int kTasks = 3 * CallThreads::kIdleKept;
  CallThreads threads;
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  int finished = 0;
  int all_seen = 0;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kTasks; ++i) {
      ASSERT_TRUE(threads.run([&] {
        std::unique_lock lock(mutex);
        ++started;
        changed.notify_all();
        // Each waits until every task of the round runs at the same time.
        if (changed.wait_for(lock, kPatience, [&] { return started >= kTasks; })) ++all_seen;
        ++finished;
        changed.notify_all();
      }));
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, kPatience, [&] { return finished == kTasks; }));
    EXPECT_EQ(all_seen, kTasks);
    started = finished = all_seen = 0;
  }
  EXPECT_EQ(CallThreads::current(), nullptr);
}

// Past the bound a task waits in line: answered by `expired` when its deadline comes
// first, else run once a thread is free, knowing how long it waited.
TEST(CallThreadsConcurrency, TasksPastTheBoundWaitInLine) {
  CallThreads threads;
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t running = 0;
  bool release = false;
  for (std::size_t i = 0; i < CallThreads::kMostThreads; ++i) {
    ASSERT_TRUE(threads.run([&] {
      std::unique_lock lock(mutex);
      ++running;
      changed.notify_all();
      changed.wait_for(lock, kPatience, [&] { return release; });
    }));
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(
        changed.wait_for(lock, kPatience, [&] { return running == CallThreads::kMostThreads; }));
  }
  const auto queued = CallThreads::Clock::now();
  std::atomic<bool> late_ran{false};
  std::promise<void> late_expired;
  ASSERT_TRUE(threads.run([&] { late_ran = true; }, queued + std::chrono::milliseconds(100),
                          [&] { late_expired.set_value(); }));
  std::promise<CallThreads::Clock::duration> waited;
  ASSERT_TRUE(threads.run([&] { waited.set_value(CallThreads::take_wait()); },
                          CallThreads::Clock::time_point::max(),
                          [] { ADD_FAILURE() << "a task without a deadline expired"; }));
  const auto queued_last = CallThreads::Clock::now();
  EXPECT_EQ(late_expired.get_future().wait_for(kPatience), std::future_status::ready);
  const auto held = CallThreads::Clock::now() - queued_last;
  {
    std::lock_guard lock(mutex);
    release = true;
    changed.notify_all();
  }
  auto wait = waited.get_future();
  ASSERT_EQ(wait.wait_for(kPatience), std::future_status::ready);
  EXPECT_GE(wait.get(), held);
  threads.stop();
  EXPECT_FALSE(late_ran) << "an expired task ran after all";
  EXPECT_EQ(CallThreads::take_wait(), CallThreads::Clock::duration::zero());
}

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// A burst of calls against a runtime that accepts nothing: no more threads than the
// bound, and every call, whether it got a thread or waited in line, ends at its deadline
// within a margin generous for a loaded machine.
TEST(CallThreadsConcurrency, ABurstAgainstAStalledRuntimeKeepsTheBoundAndTheDeadlines) {
  namespace asio = boost::asio;
  using Clock = std::chrono::steady_clock;
  FakeRuntime fake(
      FakeRuntime::Options{.listener_uid = std::nullopt, .backlog = 4096, .accept_later = true});
  Client client = client_for(fake.state_dir());
  client.set_timeout_scale(0.2);
  const auto timeout = client.timeout_for("GET", "/v1/x");
  constexpr std::size_t kCalls = 4 * CallThreads::kMostThreads;

  asio::thread_pool pool(2);
  const std::size_t before = thread_count();
  std::atomic<bool> sampling{true};
  std::atomic<std::size_t> most{0};
  std::thread sampler([&] {
    while (sampling) {
      std::size_t now = thread_count();
      if (now > most) most = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  std::vector<std::string> results(kCalls);
  std::vector<Clock::duration> took(kCalls);
  for (std::size_t i = 0; i < kCalls; ++i) {
    asio::co_spawn(
        pool,
        [&, i]() -> asio::awaitable<void> {
          Call c = i % 2 ? post("/v1/x") : get("/v1/x");
          const auto start = Clock::now();
          auto result = co_await client.send(std::move(c));
          took[i] = Clock::now() - start;
          results[i] = describe(result);
        },
        asio::detached);
  }
  pool.join();
  sampling = false;
  sampler.join();

  // The sampler itself and the threads' timer come on top of the calls' threads.
  EXPECT_LE(most.load(), before + CallThreads::kMostThreads + 2);
  for (std::size_t i = 0; i < kCalls; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i], error_text(503, "daemon_unavailable"));
    EXPECT_GE(took[i], timeout);
    EXPECT_LT(took[i], timeout + std::chrono::seconds(2));
  }
}

}  // namespace
}  // namespace tolvi
