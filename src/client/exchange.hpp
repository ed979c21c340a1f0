#pragma once
// One runtime call made from start to end on the thread that asks for it: connect, peer
// check, probe, request, response, close, each blocking step bounded by the probe's
// deadline until the request goes out and by the call's after. Nothing is pooled or
// cached, and nothing is retried once the runtime took the connection.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "client/client.hpp"
#include "orvak/fd.hpp"

namespace tolvi::client {

using Clock = std::chrono::steady_clock;
using orvak::Fd;

// The times by which a call must end: the probe's deadline bounds everything before the
// request (connecting included), the call's the rest.
struct Deadlines {
  Clock::time_point probe;
  Clock::time_point call;
};

// The whole call on this thread, woken early when `cancel_fd` (or the program's stop
// descriptor) becomes readable; with `as_text` the body comes back as a JSON string of its
// bytes instead of parsed. Never throws.
ClientResult<orvak::Json> run_exchange(const Call& call, const std::filesystem::path& state_dir,
                                       std::string_view api_base, const Deadlines& deadlines,
                                       bool as_text, int cancel_fd);

}  // namespace tolvi::client
