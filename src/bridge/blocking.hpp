#pragma once
// Runs blocking work (file writes, waiting for a child process) on the pool for blocking
// work and awaits it from an asynchronous task without blocking that task's thread.

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tolvi::bridge {

// The job's result, or none when the job failed or could not run. The job runs whole on
// one pool thread and keeps running to its end even when the awaiting task is dropped.
template <class Job>
boost::asio::awaitable<std::optional<std::invoke_result_t<Job&>>> run_blocking(
    boost::asio::any_io_executor pool, Job job) {
  using T = std::invoke_result_t<Job&>;
  // co_spawn's completion needs a default-constructible result: hand it back through
  // shared state instead.
  auto out = std::make_shared<std::optional<T>>();
  // Named, not a temporary inside the co_await: g++ 12 destroys a lambda or aggregate
  // temporary there twice.
  auto task = [out, job = std::move(job)]() mutable -> boost::asio::awaitable<void> {
    out->emplace(job());
    co_return;
  };
  try {
    co_await boost::asio::co_spawn(pool, std::move(task), boost::asio::use_awaitable);
  } catch (...) {
    co_return std::nullopt;
  }
  co_return std::move(*out);
}

}  // namespace tolvi::bridge
