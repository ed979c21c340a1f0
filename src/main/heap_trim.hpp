#pragma once
// Keeps the native heap from holding on to what large replies used and freed: a
// 2,000-room listing passes megabytes through several threads every tick, and the
// allocator would otherwise keep those pages for good.

#include <chrono>
#include <cstddef>

#include <boost/asio/awaitable.hpp>

namespace tolvi::shell {

// Far longer than the page's 8-second refresh, which reuses what the last one freed: pages
// handed back at every refresh were faulted in and zeroed again by the next one.
inline constexpr std::chrono::seconds kTrimPeriod{60};
// Free heap memory below this is left in place for the next reply to reuse.
inline constexpr std::size_t kTrimSlack = std::size_t{4} << 20;

// At start, before other threads: two heap arenas at most, and every block of 256 KiB
// or more mapped on its own, so that it goes back to the system when it is freed.
void tune_allocator();

// Bytes that the heap holds free (not handed out, not yet returned to the system).
std::size_t heap_free_bytes();

// Returns the free pages to the system when the heap holds more than `slack` bytes free.
// True when it did.
bool trim_heap(std::size_t slack);

// Checks every `period` for as long as the program runs.
boost::asio::awaitable<void> keep_heap_trimmed(std::chrono::steady_clock::duration period);

}  // namespace tolvi::shell
