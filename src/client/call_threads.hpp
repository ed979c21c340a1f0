#pragma once
// Threads on which a runtime call runs from start to end with blocking socket steps: an
// idle one is reused, a new one is started when all are busy, so that no call waits
// for another to finish and every deadline starts when its call does.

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
  // Idle threads beyond this many end instead of waiting for work.
  static constexpr std::size_t kIdleKept = 8;

  CallThreads();
  ~CallThreads();  // stop()
  CallThreads(const CallThreads&) = delete;
  CallThreads& operator=(const CallThreads&) = delete;

  // The threads of calls that were started from tasks which must not block.
  static CallThreads& shared();

  // Runs the task on a thread of its own; false once stopping (the task is dropped).
  bool run(std::function<void()> task);

  // Readable from the moment stop() begins: socket waits include it and give up.
  int stop_fd() const { return stop_fd_; }
  bool stopping() const;

  // Takes no more tasks, makes waiting calls give up and joins every thread. Tasks that
  // already run finish first.
  void stop();

  // The threads this thread belongs to, none unless it is a call thread: a thread that
  // runs one task alone, which may therefore block on its call.
  static const CallThreads* current();

 private:
  void loop();

  int stop_fd_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> ended_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace tolvi::client
