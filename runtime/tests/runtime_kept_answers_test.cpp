// Repeated reads answered from the answers kept since the database last changed: the same
// bytes while nothing is committed; every commit, by this runtime, another one on the same
// database or a hand in the database, shows in the next read; an answer that shows an
// expiry is not served past it; one person's answer never goes to another; the kept
// answers stay inside their bound.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "answer_cache.hpp"
#include "clock.hpp"
#include "router.hpp"
#include "services.hpp"
#include "support/harness.hpp"
#include "support/in_process.hpp"

namespace orvak::runtime::test {
namespace {

using Runtime = InProcessRuntime;

const std::string kOtherBase = "https://other.test.example";

class RuntimeKeptAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = dir_.path() / "runtime.sqlite3";
    seed_database(database_, [this](Seeder& seed) {
      ann_ = seed.person("Ann Example", "friends", "online");
      TopicSeed plans;
      plans.title = "Plans";
      topic_ = seed.topic(plans);
      seed.join(topic_, "human", ann_);
      Post hello;
      hello.actor_id = ann_;
      hello.text = "Hello from Ann";
      seed.post(topic_.conv_id, hello);
    });
    token_ = seed_token(database_, 3600);
    runtime_.emplace(database_);
  }

  static ApiResponse call(Runtime& runtime, const std::string& method, const std::string& target,
                          const std::string& token, const std::string& base = kApiBase,
                          const std::optional<Json>& body = std::nullopt) {
    return runtime.call(method, target, token, base, true, body);
  }
  // The answer's bytes as they go out.
  static std::string text(const ApiResponse& answer) {
    EXPECT_EQ(answer.status, 200u) << answer.error_code;
    if (answer.text) return *answer.text;
    return answer.body ? write_json(*answer.body) : "";
  }
  std::string read(const std::string& target) {
    return text(call(*runtime_, "GET", target, token_));
  }
  void sync(Runtime& runtime) {
    ASSERT_EQ(call(runtime, "POST", "/local/v1/sync", token_).status, 200u);
  }

  TempDir dir_;
  std::filesystem::path database_;
  std::string ann_, token_;
  Topic topic_;
  std::optional<Runtime> runtime_;
};

const std::string kTopics = "/v1/topics?limit=100&participating=true";
const std::string kUnread = "/local/v1/unread";
const std::string kFriends = "/v1/friends?limit=100";

TEST_F(RuntimeKeptAnswers, ARepeatedReadIsAnsweredWithTheSameBytes) {
  sync(*runtime_);
  for (const std::string& target :
       {kTopics, kUnread, kFriends, std::string("/v1/me"), std::string("/v1/dm?limit=100"),
        std::string("/v1/agent/connections?limit=100")}) {
    std::string first = read(target);
    EXPECT_NE(runtime_->services.answers().bytes(), 0u) << target;
    EXPECT_EQ(read(target), first) << target;
    auto again = call(*runtime_, "GET", target, token_);
    ASSERT_EQ(again.headers.size(), 1u) << target;
    EXPECT_EQ(again.headers.front(),
              std::make_pair(std::string("x-orvak-actor"), std::string("human")));
  }
}

TEST_F(RuntimeKeptAnswers, EveryCommitShowsInTheNextRead) {
  sync(*runtime_);
  Runtime second(database_);
  sync(second);
  auto unread_count = [&] { return read_json(read(kUnread)).value()["unread_count"]; };
  ASSERT_EQ(unread_count(), 1);

  // This runtime's own write.
  auto marked = call(*runtime_, "PUT", "/v1/conversations/" + topic_.conv_id + "/read", token_,
                     kApiBase, Json{{"sequence", 1}});
  ASSERT_EQ(marked.status, 200u) << marked.error_code;
  EXPECT_EQ(unread_count(), 0);

  // Another runtime's write on the same database.
  auto message_count = [&] {
    return read_json(read(kTopics)).value()["items"][0]["message_count"];
  };
  ASSERT_EQ(message_count(), 1);
  auto posted = call(second, "POST", "/v1/topics/" + topic_.id + "/messages", token_, kApiBase,
                     Json{{"text", "Posted elsewhere"}, {"client_message_id", "c-1"}});
  ASSERT_EQ(posted.status, 201u) << posted.error_code;
  EXPECT_EQ(message_count(), 2);

  // A change made straight in the database.
  ASSERT_NE(read(kFriends).find("Ann Example"), std::string::npos);
  {
    Db db = Db::open(database_);
    db.run("UPDATE users SET display_name = 'Ann Renamed' WHERE id = ?", ann_);
  }
  std::string friends = read(kFriends);
  EXPECT_EQ(friends.find("Ann Example"), std::string::npos);
  EXPECT_NE(friends.find("Ann Renamed"), std::string::npos);
}

TEST_F(RuntimeKeptAnswers, AnAnswerThatShowsAnExpiryIsNotServedPastIt) {
  seed_database(database_, [](Seeder& seed) {
    AgentSeed brief;
    brief.name = "Brief";
    brief.expires_at = now_ms() + 1500;
    seed.dm_with_agent(seed.agent(brief));
  });
  sync(*runtime_);
  auto can_send = [&] {
    Json page = read_json(read("/v1/dm?limit=100")).value();
    for (const auto& item : page["items"])
      if (item["other_display_name"] == "Brief") return item["can_send"].get<bool>();
    ADD_FAILURE() << "no direct conversation with the agent";
    return false;
  };
  ASSERT_TRUE(can_send());
  auto expiry = std::chrono::steady_clock::now() + std::chrono::milliseconds(1600);
  std::this_thread::sleep_until(expiry);
  EXPECT_FALSE(can_send());
}

TEST_F(RuntimeKeptAnswers, OnePersonsAnswerNeverGoesToAnother) {
  seed_database(
      database_, [](Seeder& seed) { seed.person("Someone Else", "friends"); }, kOtherBase);
  std::string other_token = seed_token(database_, 3600, kOtherBase);
  ASSERT_EQ(call(*runtime_, "POST", "/local/v1/sync", other_token, kOtherBase).status, 200u);
  sync(*runtime_);

  std::string mine = read("/v1/me");
  std::string theirs = text(call(*runtime_, "GET", "/v1/me", other_token, kOtherBase));
  EXPECT_NE(mine, theirs);
  EXPECT_EQ(read("/v1/me"), mine);
  EXPECT_EQ(text(call(*runtime_, "GET", "/v1/me", other_token, kOtherBase)), theirs);
  EXPECT_EQ(text(call(*runtime_, "GET", kFriends, other_token, kOtherBase)).find("Ann Example"),
            std::string::npos);

  // A token refused is refused, whatever answer is kept for its workspace.
  EXPECT_EQ(call(*runtime_, "GET", "/v1/me", "ohu1_not-a-token").status, 401u);
}

TEST(RuntimeAnswerCache, StaysInsideItsBoundDroppingTheLeastRecentlyUsed) {
  AnswerCache cache(1000);
  auto bytes = [](std::size_t n) { return std::make_shared<const std::string>(n, 'x'); };
  for (int i = 0; i < 20; ++i) {
    cache.keep("key" + std::to_string(i), 1, AnswerCache::kForever, bytes(196));
    EXPECT_LE(cache.bytes(), 1000u);
    // The first stays in use: it is never the one to go.
    ASSERT_NE(cache.find("key0", 1, 0), nullptr) << i;
  }
  EXPECT_EQ(cache.find("key1", 1, 0), nullptr);
  EXPECT_NE(cache.find("key19", 1, 0), nullptr);

  // An answer larger than the bound is not kept and pushes nothing out.
  cache.keep("huge", 1, AnswerCache::kForever, bytes(2000));
  EXPECT_EQ(cache.find("huge", 1, 0), nullptr);
  EXPECT_NE(cache.find("key19", 1, 0), nullptr);

  // Another version or a time past the answer's end finds nothing, and frees its room.
  cache.keep("timed", 1, 50, bytes(10));
  EXPECT_NE(cache.find("timed", 1, 49), nullptr);
  EXPECT_EQ(cache.find("timed", 1, 50), nullptr);
  std::size_t held = cache.bytes();
  EXPECT_EQ(cache.find("key19", 2, 0), nullptr);
  EXPECT_LT(cache.bytes(), held);
}

}  // namespace
}  // namespace orvak::runtime::test
