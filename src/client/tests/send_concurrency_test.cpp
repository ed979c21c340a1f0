// Many calls at once on a multi-threaded run time: each on its own connection, each
// answered with its own result, time-outs and cancellations not leaking into others.

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>

#include "client/client.hpp"
#include "client_support.hpp"
#include "fake_runtime.hpp"

namespace tolvi {
namespace {

namespace asio = boost::asio;
using orvak::Json;
using testing::describe;
using testing::FakeRuntime;
using testing::marked;
using testing::raw_response;
using testing::Reply;
using testing::Script;
using testing::TempDir;

constexpr std::string_view kBase = "https://api.example";

std::string target_of(const std::string& request) {
  auto start = request.find(' ') + 1;
  return request.substr(start, request.find(' ', start) - start);
}

// Runs every call at once on a pool of four threads and collects the results.
std::vector<std::string> run_all(
    std::vector<std::function<asio::awaitable<ClientResult<Json>>()>> calls) {
  asio::thread_pool pool(4);
  std::vector<std::string> results(calls.size());
  std::atomic<std::size_t> failures{0};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    asio::co_spawn(
        pool, [&, i]() -> asio::awaitable<void> { results[i] = describe(co_await calls[i]()); },
        [&](std::exception_ptr e) {
          if (e) ++failures;
        });
  }
  pool.join();
  EXPECT_EQ(failures.load(), 0u);
  return results;
}

TEST(ClientConcurrency, ManyCallsEachGetTheirOwnAnswer) {
  FakeRuntime fake;
  Script script;
  // Calls to /v1/slow/... are never answered; the rest echo their target.
  script.answer = [](const std::string& request) {
    std::string target = target_of(request);
    if (target.starts_with("/v1/slow/")) return Reply::stall();
    return Reply::send(
        raw_response(200, marked({{"x-orvak-actor", "human"}}), Json{{"target", target}}.dump()));
  };
  fake.set_default(script);
  Client client = Client::from_parts(fake.state_dir(), std::string(kBase), nullptr);
  // The unanswered calls run out of time early; the others keep the full time-out.
  Client hasty = client;
  hasty.set_timeout_scale(0.1);

  constexpr std::size_t kCalls = 48;
  std::vector<std::function<asio::awaitable<ClientResult<Json>>()>> calls;
  for (std::size_t i = 0; i < kCalls; ++i) {
    calls.push_back([&client, &hasty, i]() {
      Call c;
      c.method = i % 3 == 0 ? "POST" : "GET";
      c.path = (i % 4 == 0 ? "/v1/slow/" : "/v1/fast/") + std::to_string(i);
      c.token = "ohu1_token";
      c.key =
          c.method == "POST" ? std::optional<std::string>("k" + std::to_string(i)) : std::nullopt;
      return (i % 4 == 0 ? hasty : client).send(std::move(c));
    });
  }
  auto results = run_all(std::move(calls));
  // A hasty call may run out of time before its request went out (a slow machine): then
  // it never reached the runtime, and even a post is not in doubt.
  std::set<std::string> arrived;
  for (std::size_t i = 0; i < fake.connections(); ++i) {
    auto record = fake.finished(i);
    if (record.request.empty()) continue;
    EXPECT_TRUE(arrived.insert(target_of(record.request)).second) << "sent twice";
    if (target_of(record.request).starts_with("/v1/slow/")) {
      EXPECT_TRUE(record.client_left);
    }
  }
  for (std::size_t i = 0; i < kCalls; ++i) {
    SCOPED_TRACE(i);
    if (i % 4 == 0) {
      const bool sent = arrived.count("/v1/slow/" + std::to_string(i)) != 0;
      EXPECT_EQ(results[i], i % 3 == 0 && sent ? R"(error 503 "request_unconfirmed")"
                                               : R"(error 503 "daemon_unavailable")");
    } else {
      EXPECT_EQ(results[i], R"(ok {"target":"/v1/fast/)" + std::to_string(i) + R"("})");
      EXPECT_TRUE(arrived.count("/v1/fast/" + std::to_string(i)));
    }
  }
}

// Scoped calls racing with sign-ins: each answer is either the runtime's (the session
// held for the whole call) or "session_changed", never a mix.
TEST(ScopedClientConcurrency, SessionRewrittenWhileCallsRun) {
  FakeRuntime fake;
  TempDir store;
  auto sessions = std::make_shared<const orvak::Sessions>(store.path() / "s");
  Client client = Client::from_parts(fake.state_dir(), std::string(kBase), sessions);
  auto expiry = orvak::now_utc();
  expiry.seconds += 3600;
  orvak::Session first{"ohu1_first", expiry};
  ASSERT_TRUE(client.save_login(first, std::nullopt, [] { return true; }));
  auto scoped = client.scoped(revision_for(kBase, first));
  ASSERT_TRUE(scoped);

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (std::uint32_t n = 1; !stop; ++n) {
      orvak::Session next{n % 2 ? "ohu1_second" : "ohu1_first", expiry};
      (void)client.save_login(next, std::nullopt, [] { return true; });
    }
  });
  std::vector<std::function<asio::awaitable<ClientResult<Json>>()>> calls;
  for (int i = 0; i < 32; ++i)
    calls.push_back([&] { return scoped->request("GET", "/v1/me", std::nullopt, false); });
  auto results = run_all(std::move(calls));
  stop = true;
  writer.join();
  for (const auto& result : results) {
    EXPECT_TRUE(result == R"(ok {"ok":true})" || result == R"(error 401 "session_changed")")
        << result;
  }
  // Whatever was sent carried the scoped session's token, never the newer one.
  for (std::size_t i = 0; i < fake.connections(); ++i) {
    auto request = fake.finished(i).request;
    EXPECT_NE(request.find("Authorization: Bearer ohu1_first\r\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace tolvi
