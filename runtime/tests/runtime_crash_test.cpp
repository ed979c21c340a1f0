// The runtime killed outright (SIGKILL) while clients post with idempotency keys: after
// each restart every acknowledged post is there exactly once, and sending any key again,
// acknowledged or not, never makes a second copy.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "support/harness.hpp"

namespace orvak::runtime::test {
namespace {

struct Outcome {
  std::string text;
  std::optional<Json> acknowledged;  // the 201 answer, when one arrived
};

class RuntimeCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_database(runtime_.database(), [this](Seeder& seed) {
      TopicSeed topic;
      topic.title = "Crash topic";
      topic_ = seed.topic(topic);
    });
    token_ = seed_token(runtime_.database(), 3600);
    ASSERT_TRUE(runtime_.start()) << runtime_.log();
  }
  void TearDown() override { runtime_.stop(SIGTERM); }

  HttpResponse post(const std::string& key, const std::string& text) {
    return call(runtime_.socket_path(), "POST", "/v1/topics/" + topic_.id + "/messages",
                Json{{"text", text}}, token_, {{"idempotency-key", key}});
  }

  // How many times each text is in the topic, read page by page.
  std::map<std::string, int> copies() {
    std::map<std::string, int> out;
    const std::string first = "/v1/topics/" + topic_.id + "/messages?latest=false&limit=100";
    std::string target = first;
    for (int page = 0; page < 100; ++page) {
      HttpResponse answer = call(runtime_.socket_path(), "GET", target, std::nullopt, token_);
      EXPECT_EQ(answer.status, 200) << answer.body;
      Json body = answer.json();
      for (const auto& message : body["items"]) {
        ++out[message["payload"]["text"].get<std::string>()];
      }
      if (!body["next_cursor"].is_string()) break;
      target = first + "&after=" + body["next_cursor"].get<std::string>();
    }
    return out;
  }

  RuntimeProcess runtime_;
  std::string token_;
  Topic topic_;
};

TEST_F(RuntimeCrash, AcknowledgedPostsSurviveSigkillOnceAndKeysNeverDuplicate) {
  constexpr int kRounds = 3;
  constexpr int kPosters = 3;
  constexpr int kAcknowledgedPerRound = 15;

  std::mutex mutex;
  std::condition_variable progress;
  std::map<std::string, Outcome> outcomes;  // by key

  for (int round = 0; round < kRounds; ++round) {
    std::atomic<bool> killed{false};
    int acknowledged = 0;
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p) {
      posters.emplace_back([&, round, p] {
        for (int n = 0; !killed; ++n) {
          const std::string key =
              "r" + std::to_string(round) + "p" + std::to_string(p) + "n" + std::to_string(n);
          const std::string text = "post " + key;
          {
            std::lock_guard lock(mutex);
            outcomes[key] = Outcome{text, std::nullopt};
          }
          std::optional<Json> answer;
          try {
            HttpResponse response = post(key, text);
            if (response.status == 201) answer = response.json();
          } catch (const std::exception&) {
            // The runtime went away mid-call: the post is in doubt.
          }
          if (answer) {
            std::lock_guard lock(mutex);
            outcomes[key].acknowledged = std::move(answer);
            ++acknowledged;
            progress.notify_all();
          }
        }
      });
    }
    bool reached = false;
    {
      std::unique_lock lock(mutex);
      reached = progress.wait_for(lock, std::chrono::seconds(120),
                                  [&] { return acknowledged >= kAcknowledgedPerRound; });
    }
    // Killed while the posters are still sending.
    EXPECT_EQ(runtime_.stop(SIGKILL), 128 + SIGKILL);
    killed = true;
    for (auto& t : posters) t.join();
    ASSERT_TRUE(reached) << "too few posts acknowledged in round " << round;
    ASSERT_TRUE(runtime_.start()) << runtime_.log();

    // Every acknowledged post is there exactly once; one in doubt at most once.
    std::map<std::string, int> found = copies();
    for (const auto& [key, outcome] : outcomes) {
      if (outcome.acknowledged) {
        EXPECT_EQ(found[outcome.text], 1) << key << " after round " << round;
      } else {
        EXPECT_LE(found[outcome.text], 1) << key << " after round " << round;
      }
    }
  }

  // Sending every key again answers as the first time for the acknowledged ones and
  // settles the ones in doubt, without a second copy of anything.
  for (const auto& [key, outcome] : outcomes) {
    HttpResponse again = post(key, outcome.text);
    ASSERT_EQ(again.status, 201) << key << ": " << again.body;
    if (outcome.acknowledged) {
      EXPECT_EQ(again.json(), *outcome.acknowledged) << key;
    }
  }
  std::map<std::string, int> found = copies();
  EXPECT_EQ(found.size(), outcomes.size());
  for (const auto& [key, outcome] : outcomes) EXPECT_EQ(found[outcome.text], 1) << key;
}

}  // namespace
}  // namespace orvak::runtime::test
