// Lists longer than one page: 100 items a page, opaque cursors, "has_more", and the
// inbox at 25 a page.

#include <gtest/gtest.h>

#include <set>

#include "support/harness.hpp"

namespace orvak::runtime::test {
namespace {

class RuntimePaging : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    runtime_ = new RuntimeProcess();
    seed_database(runtime_->database(), [](Seeder& seed) {
      std::string asker = seed.person("Asker", "friends");
      for (int i = 0; i < 229; ++i) seed.person("Friend " + std::to_string(i), "friends");
      for (int i = 0; i < 230; ++i) {
        Topic topic =
            seed.topic(TopicSeed{.title = "Topic " + std::to_string(i), .visibility = "private"});
        if (i < 60) {
          seed.join(topic, "human", asker);
          Post ask;
          ask.actor_id = asker;
          ask.text = "Question " + std::to_string(i);
          ask.request_type = "human";
          ask.request_id = seed.workspace().owner_id;
          seed.post(topic.conv_id, ask);
        }
      }
      for (int i = 0; i < 150; ++i) {
        AgentSeed agent;
        agent.name = "Agent " + std::to_string(i);
        seed.dm_with_agent(seed.agent(agent));
      }
    });
    token_ = new std::string(seed_token(runtime_->database(), 3600));
    ASSERT_TRUE(runtime_->start()) << runtime_->log();
  }
  static void TearDownTestSuite() {
    delete runtime_;
    delete token_;
  }
  static HttpResponse get(const std::string& target) {
    return call(runtime_->socket_path(), "GET", target, std::nullopt, *token_);
  }

  // Follows the cursors from the first page as the program does; the page sizes.
  static std::vector<std::size_t> walk(const std::string& first, std::set<std::string>& ids,
                                       const char* id_member = "id") {
    std::vector<std::size_t> sizes;
    std::set<std::string> cursors;
    std::string target = first;
    for (int page = 0; page < 20; ++page) {
      auto answer = get(target);
      EXPECT_EQ(answer.status, 200) << target;
      Json body = answer.json();
      sizes.push_back(body["items"].size());
      for (const auto& item : body["items"]) {
        EXPECT_TRUE(ids.insert(item[id_member].get<std::string>()).second) << "repeated item";
      }
      if (!body["has_more"].get<bool>()) {
        EXPECT_TRUE(body["next_cursor"].is_null());
        break;
      }
      std::string cursor = body["next_cursor"];
      EXPECT_TRUE(cursors.insert(cursor).second) << "repeated cursor";
      target = first + "&cursor=" + cursor;
    }
    return sizes;
  }

  static RuntimeProcess* runtime_;
  static std::string* token_;
};
RuntimeProcess* RuntimePaging::runtime_ = nullptr;
std::string* RuntimePaging::token_ = nullptr;

TEST_F(RuntimePaging, EveryListIsServedAHundredAPage) {
  struct Case {
    const char* first;
    std::vector<std::size_t> sizes;
  };
  const Case cases[] = {
      {"/v1/topics?limit=100&participating=true", {100, 100, 30}},
      {"/v1/friends?limit=100", {100, 100, 30}},
      {"/v1/dm?limit=100", {100, 50}},
      {"/v1/agent/connections?limit=100", {100, 50}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    std::set<std::string> ids;
    EXPECT_EQ(walk(c.first, ids), c.sizes);
  }
}

TEST_F(RuntimePaging, TheInboxIsServedTwentyFiveAPage) {
  std::set<std::string> ids;
  EXPECT_EQ(walk("/v1/me/inbox?limit=25", ids, "message_id"),
            (std::vector<std::size_t>{25, 25, 10}));
  EXPECT_EQ(get("/v1/me/inbox?limit=25").json()["pending_count"], 60);
}

TEST_F(RuntimePaging, CursorsBelongToTheirList) {
  std::string cursor = get("/v1/topics?limit=100&participating=true").json()["next_cursor"];
  auto foreign = get("/v1/friends?limit=100&cursor=" + cursor);
  EXPECT_EQ(foreign.status, 400);
  EXPECT_EQ(foreign.error_code(), "invalid_cursor");
  for (const char* bad : {"", "%00", "not-a-cursor", "dG9waWNzOi0x"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(get(std::string("/v1/topics?limit=100&cursor=") + bad).status, 400);
  }
  EXPECT_EQ(get("/v1/topics?limit=0").status, 400);
}

}  // namespace
}  // namespace orvak::runtime::test
