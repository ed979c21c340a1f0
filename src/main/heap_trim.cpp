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

std::size_t heap_free_bytes() {
  struct mallinfo2 info = mallinfo2();
  return info.fordblks + info.fsmblks;
}

bool trim_heap(std::size_t slack) {
  if (heap_free_bytes() <= slack) return false;
  malloc_trim(0);
  return true;
}

boost::asio::awaitable<void> keep_heap_trimmed(std::chrono::steady_clock::duration period) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    timer.expires_after(period);
    co_await timer.async_wait(boost::asio::use_awaitable);
    trim_heap(kTrimSlack);
  }
}

}  // namespace tolvi::shell
