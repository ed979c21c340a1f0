#pragma once
// Awaiting work that must run on the shell's main thread from a task on the workers.

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/shell.hpp"

namespace tolvi::shell {

// The job's result, or none when the main thread no longer takes work.
template <class Job>
boost::asio::awaitable<std::optional<std::invoke_result_t<Job&>>> on_main(platform::Shell& shell,
                                                                          Job job) {
  using T = std::optional<std::invoke_result_t<Job&>>;
  return boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(T)>(
      [&shell](auto handler, Job job) {
        using Handler = decltype(handler);
        auto slot = std::make_shared<std::optional<Handler>>(std::move(handler));
        auto complete = [slot](T value) {
          auto executor = boost::asio::get_associated_executor(**slot);
          boost::asio::post(executor, [slot, value = std::move(value)]() mutable {
            Handler h = std::move(**slot);
            slot->reset();
            std::move(h)(std::move(value));
          });
        };
        bool posted =
            shell.post([complete, job = std::move(job)]() mutable { complete(T(job())); });
        if (!posted) complete(T());
      },
      boost::asio::use_awaitable, std::move(job));
}

}  // namespace tolvi::shell
