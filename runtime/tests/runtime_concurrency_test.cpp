// Many clients at once, each call on a fresh connection as the program makes them:
// no write is lost or doubled.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "support/fake_provider.hpp"
#include "support/harness.hpp"

namespace orvak::runtime::test {
namespace {

// Puts a running daemon under load from many threads, each request going out through its own call,
// and then checks the stored messages. Each test gets its own daemon and an empty topic, so
// message counts and sequence numbers start afresh. Threads count failures in an atomic or write
// to a slot of their own, and are joined before the results are read. The tests cover repeated
// idempotency keys, competing writers, local reads beside writes and syncs, and a model provider
// that hangs.
class RuntimeConcurrency : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_database(runtime_.database(), [this](Seeder& seed) {
      topic_ = seed.topic(TopicSeed{.title = "Busy topic", .visibility = "public"});
    });
    token_ = seed_token(runtime_.database(), 3600);
    ASSERT_TRUE(runtime_.start()) << runtime_.log();
  }
  void TearDown() override {
    // A data race or leak found in the daemon shows in its exit status.
    EXPECT_EQ(runtime_.stop(SIGTERM), 0) << runtime_.log();
  }
  // Without a key no idempotency header is sent, so each such call is a separate post.
  HttpResponse post(const std::string& text, const std::optional<std::string>& key) {
    HeaderList extra;
    if (key) extra.emplace_back("idempotency-key", *key);
    return call(runtime_.socket_path(), "POST", "/v1/topics/" + topic_.id + "/messages",
                Json{{"text", text}}, token_, extra);
  }
  // Fetches a single page of at most 100 messages, so a test must post no more than that for the
  // count to be complete. The largest here posts 12 * 8 = 96.
  Json all_messages() {
    return call(runtime_.socket_path(), "GET",
                "/v1/topics/" + topic_.id + "/messages?latest=false&limit=100", std::nullopt,
                token_)
        .json();
  }

  RuntimeProcess runtime_;
  std::string token_;
  Topic topic_;
};

TEST_F(RuntimeConcurrency, RepeatsOfOneKeyPostOnce) {
  constexpr int kClients = 16;
  // Sized before the threads start, so each one writes its own element and no lock is needed;
  // growing the vector meanwhile would move the elements.
  std::vector<HttpResponse> answers(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back(
        [&, i] { answers[i] = post("Same post", "0123456789abcdef0123456789abcdef"); });
  }
  for (auto& t : clients) t.join();
  for (const auto& answer : answers) {
    EXPECT_EQ(answer.status, 201);
    // A repeat must return the first answer byte for byte, not merely succeed.
    EXPECT_EQ(answer.body, answers[0].body);
  }
  EXPECT_EQ(all_messages()["items"].size(), 1u);
}

TEST_F(RuntimeConcurrency, ManyPostsAreAllKeptInOneOrder) {
  constexpr int kClients = 12;
  constexpr int kPosts = 8;
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      for (int p = 0; p < kPosts; ++p) {
        std::string text = "client " + std::to_string(c) + " post " + std::to_string(p);
        // Half of the posts carry a key of their own, and are sent twice.
        std::optional<std::string> key;
        // Posts 0, 2, 4 and 6 of each client are keyed, so 12 * 4 = 48 posts go out twice: 144
        // sends must leave 96 messages.
        if (p % 2 == 0) {
          char buffer[33];
          // Two 16-digit hex numbers and the terminator fill the 33 bytes. Client 2, post 4 gets a
          // key ending in 3 in its first half and 5 in its second, so no two posts share one.
          std::snprintf(buffer, sizeof(buffer), "%016x%016x", c + 1, p + 1);
          key = buffer;
        }
        if (post(text, key).status != 201) ++failures;
        if (key && post(text, key).status != 201) ++failures;
        // Reads run between the writes.
        if (call(runtime_.socket_path(), "GET", "/local/v1/unread", std::nullopt, token_).status !=
            200) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures, 0);
  Json page = all_messages();
  ASSERT_EQ(page["items"].size(), static_cast<std::size_t>(kClients * kPosts));
  std::set<std::string> texts;
  // Sequences must run 1, 2, 3 up to 96 in listing order; a lost write or a repeat that used up a
  // number would leave a gap.
  std::int64_t expected_sequence = 1;
  for (const auto& message : page["items"]) {
    EXPECT_EQ(message["sequence"], expected_sequence++);
    texts.insert(message["payload"]["text"].get<std::string>());
  }
  // The set folds equal texts together, so 96 distinct texts among 96 messages means none was lost
  // or doubled.
  EXPECT_EQ(texts.size(), static_cast<std::size_t>(kClients * kPosts));
}

TEST_F(RuntimeConcurrency, LocalReadsRunBesideWritesAndSyncs) {
  // Two callers: one posts and syncs, the other reads locally and syncs.
  std::string reader = seed_token(runtime_.database(), 3600);
  HeaderList local{{"x-orvak-local-read", "snapshot"}};
  std::string history = "/v1/topics/" + topic_.id + "/messages?latest=true&limit=100";
  // Both callers sync once before the threads start, ahead of their first snapshot read.
  ASSERT_EQ(call(runtime_.socket_path(), "POST", "/local/v1/sync", std::nullopt, token_).status,
            200);
  ASSERT_EQ(call(runtime_.socket_path(), "POST", "/local/v1/sync", std::nullopt, reader).status,
            200);
  constexpr int kRounds = 10;
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  // Clients 0 and 2 post with the first token while 1 and 3 only read with the second, which gives
  // 2 * 10 = 20 posts in all.
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&, c] {
      const std::string& token = c % 2 == 0 ? token_ : reader;
      for (int r = 0; r < kRounds; ++r) {
        if (c % 2 == 0) {
          std::string text = "client " + std::to_string(c) + " round " + std::to_string(r);
          if (post(text, std::nullopt).status != 201) ++failures;
        }
        for (const char* target : {"/local/v1/unread", "/v1/topics?limit=100&participating=true"}) {
          if (call(runtime_.socket_path(), "GET", target, std::nullopt, token, local).status != 200)
            ++failures;
        }
        if (call(runtime_.socket_path(), "GET", history, std::nullopt, token, local).status != 200)
          ++failures;
        // Rounds 0, 3, 6 and 9 sync, so syncs overlap with the other clients' posts and reads.
        if (r % 3 == 0 &&
            call(runtime_.socket_path(), "POST", "/local/v1/sync", std::nullopt, token).status !=
                200) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures, 0);
  // Both see every post at once, with no sync after the last one.
  auto poster_view =
      call(runtime_.socket_path(), "GET", history, std::nullopt, token_, local).json();
  EXPECT_EQ(poster_view["items"].size(), static_cast<std::size_t>(2 * kRounds));
  auto reader_view =
      call(runtime_.socket_path(), "GET", history, std::nullopt, reader, local).json();
  EXPECT_EQ(reader_view["items"], all_messages()["items"]);
}

TEST_F(RuntimeConcurrency, ASlowProviderDoesNotStallOtherCalls) {
  std::promise<void> release;
  // A shared future lets the provider's handler wait on the same signal for each of the six calls;
  // a plain future could be consumed only once.
  std::shared_future<void> released = release.get_future().share();
  FakeProvider provider([released](const ProviderCall&) {
    released.wait();
    return ProviderAnswer{200, R"({"data":[{"id":"m"}]})"};
  });
  Json connection{{"format", "openai"}, {"base_url", provider.base_url("/v1")}, {"key", "k"}};
  // More waiting catalogue calls than the daemon has I/O threads.
  std::vector<std::future<HttpResponse>> waiting;
  for (int i = 0; i < 6; ++i) {
    waiting.push_back(std::async(std::launch::async, [&] {
      return call(runtime_.socket_path(), "POST", "/local/v1/model/catalog", connection, token_);
    }));
  }
  while (provider.calls().empty()) std::this_thread::yield();
  // At least one catalogue call has reached the provider by now and is held there, so this read is
  // answered while the provider is still blocked.
  auto unread = call(runtime_.socket_path(), "GET", "/local/v1/unread", std::nullopt, token_);
  // A fatal assertion here would return before the release below, and the futures from std::async
  // would then block in their destructors.
  EXPECT_EQ(unread.status, 200);
  release.set_value();
  for (auto& answer : waiting) EXPECT_EQ(answer.get().status, 200);
}

}  // namespace
}  // namespace orvak::runtime::test
