// Threads for runtime calls: reused while idle, one more whenever all are busy.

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

bool CallThreads::stopping() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

bool CallThreads::run(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  tasks_.push_back(std::move(task));
  if (idle_ >= tasks_.size()) {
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
  threads_.emplace_back([this] { loop(); });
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
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    // Whatever the task held goes before the next one starts.
    task = nullptr;
    lock.lock();
  }
  if (!stopping_) ended_.push_back(std::this_thread::get_id());
}

void CallThreads::stop() {
  std::vector<std::thread> threads;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      stopping_ = true;
      std::uint64_t one = 1;
      while (::write(stop_fd_, &one, sizeof one) < 0 && errno == EINTR) {
      }
    }
    threads.swap(threads_);
    ended_.clear();
    // Queued tasks never start: their callers are going away.
    dropped.swap(tasks_);
    wake_.notify_all();
  }
  for (auto& thread : threads) {
    if (!thread.joinable()) continue;
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();
    else
      thread.join();
  }
}

}  // namespace tolvi::client
