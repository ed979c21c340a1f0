// The demo workspace has something for every screen, in the shapes the page reads.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "support/harness.hpp"

namespace orvak::runtime::test {
namespace {

// The match must cover the whole string: the prefix, an underscore and exactly 32 lowercase hex
// digits, so "topic_" with 31 digits or with an uppercase "A" fails. The type is tested first, so
// a missing or null field gives false instead of throwing in get.
bool is_identifier(const Json& value, const std::string& prefix) {
  return value.is_string() &&
         std::regex_match(value.get<std::string>(), std::regex(prefix + "_[0-9a-f]{32}"));
}

// One demo runtime and one signed-in token serve all the tests here. The tests send only GET
// requests through get(), so none depends on what another did.
class RuntimeDemo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    runtime_ = new RuntimeProcess({"--demo"});
    // The runtime must be up before sign_in can talk to it. If the start fails, the assertion
    // leaves this function with token_ still null, which the teardown can delete without effect.
    ASSERT_TRUE(runtime_->start()) << runtime_->log();
    token_ = new std::string(sign_in(*runtime_));
  }
  static void TearDownTestSuite() {
    delete runtime_;
    delete token_;
  }
  static Json get(const std::string& target) {
    auto answer = call(runtime_->socket_path(), "GET", target, std::nullopt, *token_);
    // A wrong status is recorded but does not stop the test; the body is still parsed and handed
    // back.
    EXPECT_EQ(answer.status, 200) << target << " " << answer.error_code();
    return answer.json();
  }
  static RuntimeProcess* runtime_;
  static std::string* token_;
};
RuntimeProcess* RuntimeDemo::runtime_ = nullptr;
std::string* RuntimeDemo::token_ = nullptr;

TEST_F(RuntimeDemo, TopicsCoverEveryKindAndTheirHistoriesReadWell) {
  // The list is copied into a named value before the loop, because indexing gives a reference into
  // the temporary answer, which a range-for over the call itself could outlive.
  Json topics = get("/v1/topics?limit=100&participating=true")["items"];
  std::set<std::string> visibilities, states;
  bool github = false, long_history = false;
  for (const auto& topic : topics) {
    ASSERT_TRUE(is_identifier(topic["id"], "topic"));
    ASSERT_TRUE(is_identifier(topic["conversation_id"], "conv"));
    visibilities.insert(topic["visibility"].get<std::string>());
    states.insert(topic["state"].get<std::string>());
    github = github || topic["github_linked"] == true;
    // More than 50, because the page asked for below holds at most 50: a topic with 51 messages is
    // the shortest that does not fit in one.
    long_history = long_history || topic["message_count"].get<int>() > 50;

    Json page = get("/v1/topics/" + topic["id"].get<std::string>() +
                    "/messages?latest=true&limit=50&include_presence=true");
    ASSERT_LE(page["items"].size(), 50u);
    // Starting from 0 means the first sequence must be at least 1, and each later one must be
    // greater than the one before. Sequences 4, 5, 5 fail on the third, so even a page of the
    // latest messages has to run oldest first, without duplicates.
    std::int64_t previous = 0;
    for (const auto& message : page["items"]) {
      EXPECT_EQ(message["conversation_id"], topic["conversation_id"]);
      EXPECT_TRUE(is_identifier(message["message_id"], "msg"));
      EXPECT_GT(message["sequence"].get<std::int64_t>(), previous);
      previous = message["sequence"];
      EXPECT_FALSE(message["actor_name"].get<std::string>().empty());
      EXPECT_TRUE(message["payload"]["text"].is_string());
      if (message["is_quote"] == true) {
        EXPECT_TRUE(is_identifier(message["reply_to"], "msg"));
      }
    }
    // Equal is allowed: that is a topic read to its end.
    EXPECT_LE(topic["last_read_sequence"].get<std::int64_t>(),
              topic["head_sequence"].get<std::int64_t>());
  }
  // Comparing whole sets fails both when a value is absent from the demo and when one appears that
  // is not listed here.
  EXPECT_EQ(visibilities, (std::set<std::string>{"public", "private", "unlisted"}));
  EXPECT_EQ(states, (std::set<std::string>{"open", "closed"}));
  EXPECT_TRUE(github);
  EXPECT_TRUE(long_history);
}

TEST_F(RuntimeDemo, ConversationsInboxAndPreparations) {
  Json dms = get("/v1/dm?limit=100")["items"];
  bool person = false, agent = false, system = false;
  for (const auto& dm : dms) {
    person = person || dm.contains("other_user_id");
    agent = agent || dm.contains("other_agent_id");
    system = system || dm["is_system"] == true;
    EXPECT_FALSE(
        get("/v1/dm/" + dm["id"].get<std::string>() + "/messages?latest=true&limit=50")["items"]
            .empty());
  }
  EXPECT_TRUE(person && agent && system);

  Json inbox = get("/v1/me/inbox?limit=25");
  EXPECT_GE(inbox["pending_count"].get<int>(), 2);
  // This equality can hold only while everything pending fits in the page of 25 asked for above.
  EXPECT_EQ(inbox["items"].size(), inbox["pending_count"].get<std::size_t>());

  std::size_t preparations = 0;
  Json topics = get("/v1/topics?limit=100&participating=true")["items"];
  for (const auto& topic : topics) {
    // Preparations are looked up by conversation id, not topic id, and added up, so one in any of
    // the topics is enough.
    preparations += get("/v1/conversations/" + topic["conversation_id"].get<std::string>() +
                        "/reply-preparations")["items"]
                        .size();
  }
  EXPECT_GE(preparations, 1u);
  EXPECT_GT(get("/local/v1/unread")["unread_count"].get<int>(), 0);
}

TEST_F(RuntimeDemo, PeopleAgentsDevicesAndTheLocalModel) {
  std::set<std::string> friendships;
  Json contacts = get("/v1/friends?limit=100")["items"];
  for (const auto& contact : contacts) {
    friendships.insert(contact["friendship"].get<std::string>());
  }
  EXPECT_EQ(friendships, (std::set<std::string>{"friends", "incoming", "outgoing"}));

  std::set<std::string> devices, presences;
  bool revoked = false, hidden = false;
  Json agents = get("/v1/agent/connections?limit=100")["items"];
  for (const auto& agent : agents) {
    // Agents can share a device, so the set counts distinct devices rather than agents.
    devices.insert(agent["device"]["id"].get<std::string>());
    presences.insert(agent["runtime"]["status"].get<std::string>());
    // Testing for a string means a null time counts as not revoked.
    revoked = revoked || agent["revoked_at"].is_string();
    hidden = hidden || agent["hidden"] == true;
  }
  EXPECT_EQ(devices.size(), 2u);
  EXPECT_EQ(presences, (std::set<std::string>{"online", "offline"}));
  EXPECT_TRUE(revoked && hidden);

  Json inspector = get("/local/v1/agents/inspector");
  EXPECT_GE(inspector["settings"].size(), 2u);
  EXPECT_GE(inspector["workspaces"].size(), 2u);
  EXPECT_EQ(inspector["hidden"].size(), 1u);

  Json model = get("/local/v1/model");
  EXPECT_TRUE(model["provider"].is_object());
  EXPECT_TRUE(model["default_model"].is_string());
}

}  // namespace
}  // namespace orvak::runtime::test
