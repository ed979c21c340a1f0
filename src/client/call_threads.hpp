#pragma once
// Threads on which a runtime call runs from start to end with blocking socket steps: an
// idle one is reused and a new one started while all are busy, up to a bound. Tasks
// past the bound wait in line; one that is still waiting at its deadline is answered
// without a thread, so that a stalled runtime cannot hold calls past their deadlines.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvi::client {

class CallThreads {
 public:
  using Clock = std::chrono::steady_clock;
  // Idle threads beyond this many end instead of waiting for work.
  static constexpr std::size_t kIdleKept = 8;
  // Tasks running at once; more wait in line.
  static constexpr std::size_t kMostThreads = 32;

  CallThreads();
  ~CallThreads();  // stop()
  CallThreads(const CallThreads&) = delete;
  CallThreads& operator=(const CallThreads&) = delete;

  // The threads of calls that were started from tasks which must not block.
  static CallThreads& shared();

  // Runs the task on an idle thread or a new one; past kMostThreads it waits in line for
  // the first thread that comes free. False once stopping (the task is dropped).
  bool run(std::function<void()> task);
  // The same, but when no thread has taken the task by `deadline`, `expired` runs in its
  // place, on the threads' timer, and the task is dropped.
  bool run(std::function<void()> task, Clock::time_point deadline, std::function<void()> expired);

  // How long the task on this thread waited in line, the first time it is asked; zero
  // afterwards and off the call threads. The first call of the task counts it against
  // its deadline.
  static Clock::duration take_wait();

  // Readable from the moment stop() begins: socket waits include it and give up.
  int stop_fd() const { return stop_fd_; }
  bool stopping() const;

  // Takes no more tasks, makes waiting calls give up and joins every thread. Tasks that
  // already run finish first; tasks in line are dropped.
  void stop();

  // The threads this thread belongs to, none unless it is a call thread: a thread that
  // runs one task alone, which may therefore block on its call.
  static const CallThreads* current();

 private:
  struct Entry {
    std::function<void()> task;
    Clock::time_point queued;
    Clock::time_point deadline;
    std::function<void()> expired;
  };

  void loop();
  void expire_loop();

  int stop_fd_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable wake_timer_;
  std::deque<Entry> tasks_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> ended_;
  std::thread timer_;
  std::size_t idle_ = 0;
  // When the timer wakes next: an earlier deadline in line wakes it sooner.
  Clock::time_point timer_until_ = Clock::time_point::max();
  bool stopping_ = false;
};

}  // namespace tolvi::client
