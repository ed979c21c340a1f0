/*
 * Lets a plain test body make an asynchronous runtime call and wait for it: the coroutine runs on
 * its own io_context in the calling thread until nothing is left to do. The outcome then becomes
 * one line of text, so success and failure compare as strings. Temporary directories give the
 * tests files of their own and go away with their owner.
 */
#pragma once
// Running runtime calls to completion in tests.

#include <stdlib.h>

#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "client/client.hpp"

namespace tolvi::testing {

// A private (0700) temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; the template would otherwise start at the root directory.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tolvi-client-dir-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs the awaitable on a fresh io_context on this thread and returns its result.
template <class T>
T run_to_end(boost::asio::awaitable<T> work) {
  boost::asio::io_context context;
  std::optional<T> out;
  boost::asio::co_spawn(
      context, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(work)); },
      [](std::exception_ptr e) {
        // Rethrown out of context.run(), so the result below is read only after the coroutine has
        // filled it.
        if (e) std::rethrow_exception(e);
      });
  context.run();
  return std::move(*out);
}

inline ClientResult<orvak::Json> call(const Client& client, Call c) {
  return run_to_end(client.send(std::move(c)));
}

inline std::string describe(const ClientResult<orvak::Json>& result) {
  if (result) return "ok " + orvak::write_json(*result);
  return "error " + std::to_string(result.error().status) + " \"" + result.error().code + "\"";
}

}  // namespace tolvi::testing
