/*
 * Drives one session store from two threads, two processes and a spawned child to check that its
 * lock admits one holder at a time. The counting tests read a number out of the stored token,
 * write it back plus one under the revision they saw, and try again if that revision has gone
 * stale, so the final number shows whether an update was lost. The other tests take the lock
 * directly, using the identity of the store directory, and watch what a second attempt gets. One
 * of them needs Linux procfs to tell when a thread is blocked.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orvak/sessions.hpp"
#include "scratch_dir.hpp"

extern char** environ;

namespace {

using orvak::Session;
using orvak::Sessions;
using orvak_test::ScratchDir;
namespace fs = std::filesystem;

constexpr std::string_view kBase = "https://api.example";
constexpr int kRounds = 15;

// Lives in memory shared across fork so that both processes see one count.
struct Shared {
  // Writers currently inside a commit callback; a second one entering finds a value other than
  // zero.
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::atomic<bool> failed{false};
};

// lost means the revision had changed and the store declined the write, so the caller may retry;
// failed means an error from the store.
enum class Step { done, lost, failed };

// One compare-and-swap increment of a counter kept in the token, pausing inside the
// commit callback so that an unlocked writer would be caught there.
Step increment(const Sessions& store, Shared& shared) {
  auto seen = store.inspect(kBase);
  if (!seen.ok()) return Step::failed;
  int n = 0;
  // No session counts as 0, so the first write that succeeds stores the prefix followed by 1.
  if (seen->session) n = std::stoi(seen->session->token.substr(orvak::kHumanTokenPrefix.size()));
  Session next{std::string(orvak::kHumanTokenPrefix) + std::to_string(n + 1),
               {orvak::now_utc().seconds + 3600, 0}};
  auto written = store.write_session(kBase, next, seen->revision, [&] {
    // fetch_add returns the value before the addition, so 0 means nobody else was inside. The
    // sleep widens the window in which an overlap would show.
    if (shared.inside.fetch_add(1) != 0) shared.overlap = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    shared.inside.fetch_sub(1);
    return true;
  });
  if (!written.ok()) return Step::failed;
  return *written ? Step::done : Step::lost;
}

bool run_rounds(const Sessions& store, Shared& shared) {
  // The counter moves only on a successful write, so lost rounds are repeated and a writer that
  // returns true has added exactly 15.
  for (int done = 0; done < kRounds;) {
    switch (increment(store, shared)) {
      case Step::done:
        ++done;
        break;
      case Step::lost:
        break;
      case Step::failed:
        shared.failed = true;
        return false;
    }
  }
  return true;
}

int stored_count(const Sessions& store) {
  auto s = store.read(kBase);
  // No increment can store -1, so a missing session is not mistaken for a count.
  if (!s) return -1;
  return std::stoi(s->token.substr(orvak::kHumanTokenPrefix.size()));
}

TEST(SessionsConcurrency, ThreadsWriteOneAtATime) {
  ScratchDir scratch;
  Sessions store(scratch / "store");
  Shared shared;
  std::vector<std::thread> writers;
  for (int i = 0; i < 2; ++i) writers.emplace_back([&] { run_rounds(store, shared); });
  for (auto& t : writers) t.join();
  EXPECT_FALSE(shared.failed);
  EXPECT_FALSE(shared.overlap);
  // No increment was lost: every stale revision was refused.
  EXPECT_EQ(stored_count(store), 2 * kRounds);
}

TEST(SessionsConcurrency, ProcessesWriteOneAtATime) {
  ScratchDir scratch;
  Sessions store(scratch / "store");
  // A shared anonymous mapping stays common to parent and child after fork, whereas an ordinary
  // variable would become two separate copies.
  void* memory =
      ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  Shared* shared = new (memory) Shared;

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit skips destructors, so the child neither removes the scratch directory that the parent
  // still uses nor goes on to run further tests.
  if (child == 0) _exit(run_rounds(store, *shared) ? 0 : 1);
  run_rounds(store, *shared);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(shared->failed);
  EXPECT_FALSE(shared->overlap);
  EXPECT_EQ(stored_count(store), 2 * kRounds);
  shared->~Shared();
  ::munmap(memory, sizeof(Shared));
}

TEST(SessionsConcurrency, LockExcludesSecondHolderUntilReleased) {
  ScratchDir scratch;
  fs::path dir = scratch / "store";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  Sessions store(dir);
  auto id = orvak::private_dir_metadata(dir, false);
  ASSERT_TRUE(id.ok());
  fs::path file = store.path(kBase);
  {
    auto held = store.lock(file, *id);
    ASSERT_TRUE(held.ok());
    std::optional<bool> other_got_it;
    // The last argument asks for an attempt that does not wait. A waiting one would hang the join,
    // because the lock is held until this scope ends.
    std::thread other([&] { other_got_it = store.lock_with_mode(file, *id, true).ok(); });
    other.join();
    EXPECT_EQ(other_got_it, std::optional<bool>(false));
  }
  EXPECT_TRUE(store.lock_with_mode(file, *id, true).ok());
}

// True once the thread sits in flock(2), as the kernel reports it.
bool blocked_in_flock(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  in >> number;
  // The first field is the number of the system call. A thread that is running shows a word there
  // instead, which does not parse and so does not match.
  return number == SYS_flock;
}

TEST(SessionsConcurrency, LockFileReplacedWhileWaitingIsRefused) {
  ScratchDir scratch;
  fs::path dir = scratch / "store";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  Sessions store(dir);
  auto id = orvak::private_dir_metadata(dir, false);
  ASSERT_TRUE(id.ok());
  fs::path file = store.path(kBase);
  fs::path lock_path = fs::path(file).replace_extension(".lock");

  std::atomic<pid_t> tid{0};
  std::optional<std::string> outcome;
  // Declared outside the block so that it can be joined after the lock is released; joining while
  // the lock is held would deadlock.
  std::thread waiter;
  {
    auto held = store.lock(file, *id);
    ASSERT_TRUE(held.ok());
    waiter = std::thread([&] {
      tid = ::gettid();
      auto r = store.lock(file, *id);
      outcome = r.ok() ? "locked" : r.error().message;
    });
    bool blocked = false;
    for (int i = 0; i < 10000 && !blocked; ++i) {
      blocked = tid != 0 && blocked_in_flock(tid);
      if (!blocked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(blocked);
    // Whoever held the lock swapped the file: the waiter now locks a file nobody sees.
    orvak_test::write_file(scratch / "fresh", "");
    // The rename gives the path a new inode, while the waiter's open descriptor still refers to
    // the old one.
    fs::rename(scratch / "fresh", lock_path);
  }
  waiter.join();
  EXPECT_EQ(outcome, std::optional<std::string>("unsafe session lock"));
}

TEST(SessionsConcurrency, SpawnedChildDoesNotKeepTheLock) {
  ScratchDir scratch;
  fs::path dir = scratch / "store";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  Sessions store(dir);
  auto id = orvak::private_dir_metadata(dir, false);
  ASSERT_TRUE(id.ok());
  fs::path file = store.path(kBase);

  int input[2];
  int output[2];
  // Close-on-exec leaves the child only the ends duplicated onto its standard streams. If it also
  // kept the write end of its own input, cat would not see end of file.
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  pid_t child = -1;
  {
    auto held = store.lock(file, *id);
    ASSERT_TRUE(held.ok());
    // The child reports once it runs its own code, then blocks reading the pipe, so it
    // is alive for the check below.
    posix_spawn_file_actions_t actions;
    ASSERT_EQ(posix_spawn_file_actions_init(&actions), 0);
    ASSERT_EQ(posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO), 0);
    ASSERT_EQ(posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO), 0);
    std::vector<std::string> args = {"sh", "-c", "echo ready; exec cat >/dev/null"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawnp(&child, "sh", &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
  }
  // A descriptor closed on exec is only let go once the child returns from exec.
  char ready[6] = {};
  ASSERT_EQ(::read(output[0], ready, sizeof ready), 6);
  EXPECT_EQ(std::string(ready, 6), "ready\n");

  // Had the child inherited the lock file, it would still hold the lock.
  auto again = store.lock_with_mode(file, *id, true);
  EXPECT_TRUE(again.ok()) << (again.ok() ? "" : again.error().message);

  ::close(input[1]);
  ::close(output[0]);
  // Closing the write end above gives cat its end of file, so the child exits and the wait
  // returns.
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
