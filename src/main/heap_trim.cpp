#include "main/heap_trim.hpp"

#include <malloc.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tolvi::shell {

namespace {

constexpr int kArenas = 2;
constexpr int kMapThreshold = 256 * 1024;

}  // namespace

void tune_allocator() {
  mallopt(M_ARENA_MAX, kArenas);
  // A fixed threshold: glibc would otherwise raise it to the size of each large block
  // freed, and keep later megabyte replies inside the arenas.
  mallopt(M_MMAP_THRESHOLD, kMapThreshold);
}

bool TrimGate::due(std::uint64_t moved_total) {
  if (moved_total - mark_ < slack_) return false;
  mark_ = moved_total;
  return true;
}

bool trim_heap(TrimGate& gate, std::uint64_t moved_total) {
  if (!gate.due(moved_total)) return false;
  malloc_trim(0);
  return true;
}

boost::asio::awaitable<void> keep_heap_trimmed(std::chrono::steady_clock::duration period,
                                               std::function<std::uint64_t()> moved) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  TrimGate gate(kTrimSlack);
  for (;;) {
    timer.expires_after(period);
    co_await timer.async_wait(boost::asio::use_awaitable);
    trim_heap(gate, moved());
  }
}

}  // namespace tolvi::shell
