// Threads for runtime calls: reused while idle, one more while all are busy and the
// bound allows, else a place in line that the timer ends at the task's deadline.

#include "client/call_threads.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace tolvi::client {

namespace {
thread_local const CallThreads* current_threads = nullptr;
thread_local CallThreads::Clock::duration waited{};
}  // namespace

CallThreads::CallThreads() : stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // Without it no wait could be ended at shutdown.
  if (stop_fd_ < 0) std::abort();
}

CallThreads::~CallThreads() {
  stop();
  ::close(stop_fd_);
}

CallThreads& CallThreads::shared() {
  static CallThreads threads;
  return threads;
}

const CallThreads* CallThreads::current() {
  return current_threads;
}

CallThreads::Clock::duration CallThreads::take_wait() {
  return std::exchange(waited, Clock::duration::zero());
}

bool CallThreads::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

bool CallThreads::run(std::function<void()> task) {
  return run(std::move(task), Clock::time_point::max(), nullptr);
}

bool CallThreads::run(std::function<void()> task, Clock::time_point deadline,
                      std::function<void()> expired) {
  std::unique_lock lock(mutex_);
  if (stopping_) return false;
  if (!expired) deadline = Clock::time_point::max();
  tasks_.push_back(Entry{std::move(task), Clock::now(), deadline, std::move(expired)});
  if (idle_ >= tasks_.size()) {
    // Woken after the lock is let go: the thread then takes the task without waiting for it.
    lock.unlock();
    wake_.notify_one();
    return true;
  }
  // Threads that ended on their own are joined here, never while they run.
  for (auto id : ended_) {
    auto found = std::find_if(threads_.begin(), threads_.end(),
                              [id](const std::thread& t) { return t.get_id() == id; });
    if (found == threads_.end()) continue;
    found->join();
    threads_.erase(found);
  }
  ended_.clear();
  if (threads_.size() < kMostThreads) {
    threads_.emplace_back([this] { loop(); });
    return true;
  }
  if (deadline == Clock::time_point::max()) return true;
  if (!timer_.joinable()) {
    timer_ = std::thread([this] { expire_loop(); });
  } else if (deadline < timer_until_) {
    wake_timer_.notify_one();
  }
  return true;
}

void CallThreads::loop() {
  current_threads = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (tasks_.empty()) {
      if (stopping_ || idle_ >= kIdleKept) break;
      ++idle_;
      wake_.wait(lock, [&] { return stopping_ || !tasks_.empty(); });
      --idle_;
      continue;
    }
    Entry entry = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    waited = Clock::now() - entry.queued;
    entry.task();
    waited = Clock::duration::zero();
    // Whatever the task held goes before the next one starts.
    entry = Entry{};
    lock.lock();
  }
  if (!stopping_) ended_.push_back(std::this_thread::get_id());
}

void CallThreads::expire_loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    const auto now = Clock::now();
    auto next = Clock::time_point::max();
    bool due = false;
    for (const Entry& entry : tasks_) {
      due = due || entry.deadline <= now;
      next = std::min(next, entry.deadline);
    }
    if (due) {
      std::vector<std::function<void()>> answers;
      std::deque<Entry> kept;
      for (Entry& entry : tasks_) {
        if (entry.deadline <= now)
          answers.push_back(std::move(entry.expired));
        else
          kept.push_back(std::move(entry));
      }
      tasks_.swap(kept);
      lock.unlock();
      for (auto& answer : answers) answer();
      answers.clear();
      lock.lock();
      continue;
    }
    timer_until_ = next;
    if (next == Clock::time_point::max())
      wake_timer_.wait(lock);
    else
      wake_timer_.wait_until(lock, next);
  }
}

void CallThreads::stop() {
  std::vector<std::thread> threads;
  std::thread timer;
  std::deque<Entry> dropped;
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      stopping_ = true;
      std::uint64_t one = 1;
      while (::write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
      }
    }
    threads.swap(threads_);
    timer.swap(timer_);
    ended_.clear();
    // Queued tasks never start: their callers are going away.
    dropped.swap(tasks_);
    wake_.notify_all();
    wake_timer_.notify_all();
  }
  if (timer.joinable()) threads.push_back(std::move(timer));
  for (auto& thread : threads) {
    if (!thread.joinable()) continue;
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();
    else
      thread.join();
  }
}

}  // namespace tolvi::client
