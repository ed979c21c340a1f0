#pragma once
// Keeps the native heap from holding on to what large replies used and freed: a
// 2,000-room listing passes megabytes through several threads every tick, and the
// allocator would otherwise keep those pages for good.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include <boost/asio/awaitable.hpp>

namespace tolvi::shell {

// Far longer than the page's 8-second refresh, so that what one refresh frees is reused by
// the next rather than handed back and faulted in again.
inline constexpr std::chrono::seconds kTrimPeriod{60};
// Answers smaller than this in all since the last trim leave the heap as it is, for the
// next ones to reuse.
inline constexpr std::size_t kTrimSlack = std::size_t{4} << 20;

// At start, before other threads: two heap arenas at most, and every block of 256 KiB
// or more mapped on its own, so that it goes back to the system when it is freed.
void tune_allocator();

// Decides from a running total of answer bytes, without asking the allocator (which
// walks the whole heap to answer): a trim is due once `slack` more bytes went through
// since the last one.
class TrimGate {
 public:
  explicit TrimGate(std::uint64_t slack) : slack_(slack) {}
  // True, and counting from here, when the total moved at least `slack` past the mark.
  bool due(std::uint64_t moved_total);

 private:
  std::uint64_t slack_;
  std::uint64_t mark_ = 0;
};

// Returns the heap's free pages to the system when the gate says so. True when it did.
bool trim_heap(TrimGate& gate, std::uint64_t moved_total);

// Checks every `period` for as long as the program runs; `moved` reads the running
// total of answer bytes.
boost::asio::awaitable<void> keep_heap_trimmed(std::chrono::steady_clock::duration period,
                                               std::function<std::uint64_t()> moved);

}  // namespace tolvi::shell
