// Rooms over the socket: the lists, a topic, histories, discussions, posting with
// idempotency keys and publishing guards, read marks, mentions, reply preparations,
// the inbox and opening a conversation with an agent.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <set>

#include "clock.hpp"
#include "sqlite.hpp"
#include "support/harness.hpp"

namespace orvak::runtime::test {
namespace {

struct Seeded {
  std::string owner, ann, bob;
  std::string helper, old_agent, remote;
  Topic open, closed, secret;
  std::string ask_owner, helper_reply, ask_helper;
  std::string dm_ann, dm_helper, dm_old, system;
};

constexpr const char* kKeyA = "0123456789abcdef0123456789abcdef";
constexpr const char* kKeyB = "fedcba9876543210fedcba9876543210";

class RuntimeRooms : public ::testing::Test {
 protected:
  void SetUp() override {
    runtime_ = std::make_unique<RuntimeProcess>();
    seed_database(runtime_->database(), [this](Seeder& seed) {
      s_.owner = seed.workspace().owner_id;
      s_.ann = seed.person("Ann Example", "friends", "online");
      s_.bob = seed.person("Bob Example", "incoming");
      std::string laptop = seed.device("Laptop", "online");
      AgentSeed helper;
      helper.name = "Helper";
      helper.device_id = laptop;
      helper.managed = true;
      s_.helper = seed.agent(helper);
      AgentSeed old;
      old.name = "Old";
      old.revoked_at = now_ms() - 1000;
      s_.old_agent = seed.agent(old);
      AgentSeed remote;
      remote.name = "Remote";
      s_.remote = seed.agent(remote);

      s_.open = seed.topic(
          TopicSeed{.title = "Open topic", .description = "About things", .visibility = "public"});
      seed.join(s_.open, "human", s_.ann);
      seed.join(s_.open, "agent", s_.helper);
      Post ask;
      ask.actor_id = s_.ann;
      ask.text = "Could you look at this?";
      ask.request_type = "human";
      ask.request_id = s_.owner;
      s_.ask_owner = seed.post(s_.open.conv_id, ask);
      Post reply;
      reply.actor_type = "agent";
      reply.actor_id = s_.helper;
      reply.reply_to = s_.ask_owner;
      reply.text = "I had a look too.";
      s_.helper_reply = seed.post(s_.open.conv_id, reply);
      Post ask_helper;
      ask_helper.actor_id = s_.ann;
      ask_helper.text = "Helper, summarise please.";
      ask_helper.request_type = "agent";
      ask_helper.request_id = s_.helper;
      s_.ask_helper = seed.post(s_.open.conv_id, ask_helper);
      seed.preparation(s_.open.conv_id, s_.ask_helper, s_.helper);
      // Already answered: no longer shown.
      seed.preparation(s_.open.conv_id, s_.ask_owner, s_.helper);

      TopicSeed closed{.title = "Closed topic", .visibility = "private", .state = "closed"};
      s_.closed = seed.topic(closed);
      TopicSeed secret{.title = "Secret topic", .visibility = "private"};
      secret.owner_id = s_.ann;
      secret.owner_is_member = false;
      s_.secret = seed.topic(secret);

      s_.dm_ann = seed.dm_with_person(s_.ann);
      Post hello;
      hello.actor_id = s_.ann;
      hello.text = "Hello!";
      seed.post(s_.dm_ann, hello);
      s_.dm_helper = seed.dm_with_agent(s_.helper);
      s_.dm_old = seed.dm_with_agent(s_.old_agent);
      s_.system = seed.system_room();
    });
    token_ = seed_token(runtime_->database(), 3600);
    ASSERT_TRUE(runtime_->start()) << runtime_->log();
  }

  HttpResponse get(const std::string& target, const HeaderList& extra = {}) {
    return call(runtime_->socket_path(), "GET", target, std::nullopt, token_, extra);
  }
  HttpResponse send(const std::string& method, const std::string& target, const Json& body,
                    const HeaderList& extra = {}) {
    return call(runtime_->socket_path(), method, target, body, token_, extra);
  }
  HttpResponse post(const std::string& target, const Json& body,
                    const std::optional<std::string>& key = std::nullopt) {
    HeaderList extra;
    if (key) extra.emplace_back("idempotency-key", *key);
    return send("POST", target, body, extra);
  }
  std::int64_t message_count(const std::string& topic) {
    return get("/v1/topics/" + topic).json()["message_count"].get<std::int64_t>();
  }
  Json history(const std::string& kind, const std::string& id) {
    return get("/v1/" + kind + "/" + id + "/messages?latest=true&limit=50").json();
  }

  std::unique_ptr<RuntimeProcess> runtime_;
  std::string token_;
  Seeded s_;
};

std::set<std::string> ids_of(const Json& page, const char* member = "id") {
  std::set<std::string> out;
  for (const auto& item : page["items"]) out.insert(item[member].get<std::string>());
  return out;
}

TEST_F(RuntimeRooms, ListedUnreadCountsAddUpToTheWorkspaceCount) {
  // The owner's own posts never count; a read mark lowers exactly its room.
  ASSERT_EQ(post("/v1/dm/" + s_.dm_ann + "/messages", Json{{"text", "Mine"}}).status, 201);
  ASSERT_EQ(post("/v1/dm/" + s_.dm_helper + "/messages", Json{{"text", "Hello helper"}}).status,
            201);
  auto total = [&] {
    std::int64_t sum = 0;
    for (const char* list : {"/v1/topics?limit=100&participating=true", "/v1/dm?limit=100"}) {
      Json page = get(list).json();
      for (const auto& room : page["items"]) sum += room["unread_count"].get<int>();
    }
    return sum;
  };
  std::int64_t before = get("/local/v1/unread").json()["unread_count"];
  ASSERT_GT(before, 0);
  EXPECT_EQ(total(), before);
  ASSERT_EQ(
      send("PUT", "/v1/conversations/" + s_.open.conv_id + "/read", Json{{"sequence", 1}}).status,
      200);
  std::int64_t after = get("/local/v1/unread").json()["unread_count"];
  EXPECT_EQ(after, before - 1);
  EXPECT_EQ(total(), after);
}

TEST_F(RuntimeRooms, ListsHoldTheRoomsPeopleAndAgentsOfTheSignedInPerson) {
  auto topics = get("/v1/topics?limit=100&participating=true").json();
  EXPECT_EQ(ids_of(topics), (std::set<std::string>{s_.open.id, s_.closed.id}));
  EXPECT_EQ(topics["has_more"], false);
  EXPECT_TRUE(topics["next_cursor"].is_null());
  for (const auto& topic : topics["items"]) {
    EXPECT_EQ(topic["participant"], true);
    EXPECT_EQ(topic["participation_state"], "active");
    for (const char* member : {"conversation_id", "title", "visibility", "state", "created_at"}) {
      EXPECT_TRUE(topic[member].is_string()) << member;
    }
  }
  auto all = get("/v1/topics?limit=100").json();
  EXPECT_EQ(ids_of(all).count(s_.secret.id), 0u) << "a private topic of others stays hidden";

  auto dms = get("/v1/dm?limit=100").json();
  EXPECT_EQ(ids_of(dms), (std::set<std::string>{s_.dm_ann, s_.dm_helper, s_.dm_old, s_.system}));
  for (const auto& dm : dms["items"]) {
    std::string id = dm["id"];
    if (id == s_.dm_ann) {
      EXPECT_EQ(dm["other_user_id"], s_.ann);
      EXPECT_FALSE(dm.contains("other_agent_id"));
      EXPECT_EQ(dm["can_send"], true);
      EXPECT_EQ(dm["unread_count"], 1);
    } else if (id == s_.dm_old) {
      EXPECT_EQ(dm["other_agent_id"], s_.old_agent);
      EXPECT_EQ(dm["other_user_id"], s_.owner) << "an agent's room names its owner";
      EXPECT_EQ(dm["can_send"], false);
    } else if (id == s_.system) {
      EXPECT_EQ(dm["is_system"], true);
      EXPECT_EQ(dm["can_send"], false);
    }
  }

  auto friends = get("/v1/friends?limit=100").json();
  ASSERT_EQ(friends["items"].size(), 2u);
  EXPECT_EQ(friends["items"][0]["friendship"], "friends");
  EXPECT_EQ(friends["items"][1]["friendship"], "incoming");

  auto agents = get("/v1/agent/connections?limit=100").json();
  EXPECT_EQ(ids_of(agents), (std::set<std::string>{s_.helper, s_.old_agent, s_.remote}));
  for (const auto& agent : agents["items"]) {
    EXPECT_TRUE(agent["subscription"].is_object());
    EXPECT_TRUE(agent["runtime"]["status"].is_string());
    EXPECT_EQ(agent["revoked_at"].is_string(), agent["id"] == s_.old_agent);
  }
}

TEST_F(RuntimeRooms, ATopicIsReadableWhenTakenPartInOrPublic) {
  auto open = get("/v1/topics/" + s_.open.id);
  EXPECT_EQ(open.status, 200);
  EXPECT_EQ(open.json()["id"], s_.open.id);
  EXPECT_EQ(open.json()["participant_count"], 3);
  for (const std::string& target : std::vector<std::string>{
           "/v1/topics/" + s_.secret.id, "/v1/topics/topic_0123", "/v1/topics/" + s_.dm_ann,
           "/v1/topics/topic_00000000000000000000000000000000"}) {
    auto refused = get(target);
    EXPECT_EQ(refused.status, 404) << target;
    EXPECT_EQ(refused.error_code(), "not_found");
  }
}

TEST_F(RuntimeRooms, HistoriesAnswerTheLatestMessagesWithPresenceWhenAsked) {
  auto page = get("/v1/topics/" + s_.open.id + "/messages?latest=true&limit=50").json();
  EXPECT_EQ(page["conversation_id"], s_.open.conv_id);
  ASSERT_EQ(page["items"].size(), 3u);
  EXPECT_FALSE(page.contains("agent_presence"));
  EXPECT_EQ(page["message_deletion_revision"], 0);
  const Json& reply = page["items"][1];
  EXPECT_EQ(reply["message_id"], s_.helper_reply);
  EXPECT_EQ(reply["actor_type"], "agent");
  EXPECT_EQ(reply["is_quote"], true);
  EXPECT_EQ(reply["reply_to"], s_.ask_owner);
  EXPECT_EQ(reply["reply_preview"]["message_id"], s_.ask_owner);
  EXPECT_EQ(reply["sender_display_name"], "Test Owner") << "an agent speaks for its owner";
  EXPECT_EQ(page["items"][0]["reply_request"]["id"], s_.owner);

  auto with_presence =
      get("/v1/topics/" + s_.open.id + "/messages?latest=true&limit=50&include_presence=true")
          .json();
  EXPECT_EQ(with_presence["agent_presence"], (Json{{s_.helper, "online"}}));

  auto dm = history("dm", s_.dm_ann);
  EXPECT_EQ(dm["conversation_id"], s_.dm_ann);
  EXPECT_EQ(dm["items"].size(), 1u);
  EXPECT_EQ(dm["cleared_through_sequence"], 0);
  EXPECT_EQ(get("/v1/dm/" + s_.open.conv_id + "/messages?latest=true&limit=50").status, 404);
}

TEST_F(RuntimeRooms, DiscussionViewsAnswerThreadsUnreadAndReceipts) {
  std::string base = "/v1/topics/" + s_.open.id + "/discussion?view=";
  auto thread = get(base + "thread&message_id=" + s_.helper_reply).json();
  EXPECT_EQ(thread["topic"]["id"], s_.open.id);
  EXPECT_EQ(thread["head_sequence"], 3);
  EXPECT_EQ(thread["root"]["message_id"], s_.ask_owner);
  EXPECT_EQ(thread["focus"]["message_id"], s_.helper_reply);
  ASSERT_EQ(thread["items"].size(), 1u);
  EXPECT_GT(thread["items"][0]["sequence"], thread["root"]["sequence"]);

  auto posts = get(base + "posts").json();
  EXPECT_EQ(ids_of(posts, "message_id"), (std::set<std::string>{s_.ask_owner, s_.ask_helper}));

  auto unread = get(base + "unread").json();
  EXPECT_EQ(unread["items"].size(), 3u);
  ASSERT_EQ(unread["activities"].size(), 2u);
  EXPECT_EQ(unread["activities"][0]["root"]["message_id"], s_.ask_helper);
  EXPECT_EQ(unread["activities"][1]["first_unread_id"], s_.ask_owner);
  EXPECT_EQ(unread["activities"][1]["last_sequence"], 2);

  EXPECT_EQ(get(base + "unplaced").json()["items"].size(), 0u);

  EXPECT_TRUE(get(base + "receipt&key=" + kKeyA).json()["receipt"].is_null());
  auto posted = post(
      "/v1/topics/" + s_.open.id + "/messages",
      Json{{"text", "Posted with a key"}, {"topic_post_guard", {{"visibility", "public"}}}}, kKeyA);
  ASSERT_EQ(posted.status, 201);
  auto receipt = get(base + "receipt&key=" + kKeyA).json();
  EXPECT_EQ(receipt["receipt"], posted.json());

  for (const std::string& bad : std::vector<std::string>{
           base + "thread", base + "posts&message_id=" + s_.ask_owner, base + "receipt",
           base + "receipt&key=" + kKeyA + "&before=c2VxOjE", base + "posts&key=" + kKeyA,
           base + "everything", base + "posts&before=c2VxOjE&after=c2VxOjE",
           base + "thread&message_id=msg_bad"}) {
    auto refused = get(bad);
    EXPECT_EQ(refused.status, 400) << bad;
  }
  EXPECT_EQ(get(base + "thread&message_id=msg_00000000000000000000000000000000").status, 404);
}

TEST_F(RuntimeRooms, APostBecomesTheSignedInPersonsOwnMessage) {
  std::string target = "/v1/topics/" + s_.open.id + "/messages";
  auto posted =
      post(target,
           Json{{"text", "  Thanks, on it.  "},
                {"reply_to", s_.ask_owner},
                {"topic_post_guard", {{"visibility", "public"}, {"root_id", s_.ask_owner}}}},
           kKeyA);
  ASSERT_EQ(posted.status, 201) << posted.error_code();
  EXPECT_EQ(posted.header("x-orvak-actor"), "human");
  Json message = posted.json();
  EXPECT_EQ(message["actor_type"], "human");
  EXPECT_EQ(message["actor_id"], s_.owner);
  EXPECT_EQ(message["conversation_id"], s_.open.conv_id);
  EXPECT_EQ(message["sequence"], 4);
  EXPECT_EQ(message["payload"]["text"], "Thanks, on it.");
  EXPECT_EQ(message["is_quote"], true);
  EXPECT_EQ(message["reply_to"], s_.ask_owner);

  // Answering the request takes it out of the inbox; one's own post counts as read.
  auto inbox = get("/v1/me/inbox?limit=25").json();
  EXPECT_EQ(inbox["pending_count"], 0);
  EXPECT_EQ(inbox["items"].size(), 0u);
  EXPECT_EQ(get("/v1/topics/" + s_.open.id).json()["last_read_sequence"], 4);

  auto dm = post("/v1/dm/" + s_.dm_helper + "/messages", Json{{"text", "Hi Helper"}}, kKeyB);
  ASSERT_EQ(dm.status, 201);
  EXPECT_EQ(dm.json()["conversation_id"], s_.dm_helper);

  auto to_person = post("/v1/dm/messages", Json{{"text", "Hi Ann"}, {"recipient", s_.ann}});
  ASSERT_EQ(to_person.status, 201);
  EXPECT_EQ(to_person.json()["conversation_id"], s_.dm_ann) << "the existing conversation";
}

TEST_F(RuntimeRooms, ARepeatedKeyIsTheSamePost) {
  std::string target = "/v1/topics/" + s_.open.id + "/messages";
  Json body{{"text", "Only once"}, {"topic_post_guard", {{"visibility", "public"}}}};
  auto first = post(target, body, kKeyA);
  auto again = post(target, body, kKeyA);
  ASSERT_EQ(first.status, 201);
  EXPECT_EQ(again.status, 201);
  EXPECT_EQ(again.body, first.body);
  EXPECT_EQ(message_count(s_.open.id), 4);

  auto reused = post(target, Json{{"text", "Something else"}}, kKeyA);
  EXPECT_EQ(reused.status, 422);
  EXPECT_EQ(reused.error_code(), "idempotency_key_reused");
  auto bad_key = post(target, body, std::string("key with spaces"));
  EXPECT_EQ(bad_key.error_code(), "invalid_idempotency_key");

  EXPECT_EQ(post(target, body).status, 201);
  EXPECT_EQ(post(target, body).status, 201);
  EXPECT_EQ(message_count(s_.open.id), 6) << "posts without a key are separate posts";
}

TEST_F(RuntimeRooms, RefusedPostsStoreNothing) {
  std::string open = "/v1/topics/" + s_.open.id + "/messages";
  Json guard{{"visibility", "public"}};
  struct Case {
    const char* name;
    std::string target;
    Json body;
    int status;
    const char* code;
  };
  const Case cases[] = {
      {"blank text", open, Json{{"text", " \n\t "}}, 400, "invalid_text"},
      {"text with NUL", open, Json{{"text", std::string("a\0b", 3)}}, 400, "invalid_text"},
      {"text too long", open, Json{{"text", std::string(10001, 'a')}}, 400, "invalid_text"},
      {"text not a string", open, Json{{"text", 5}}, 400, "invalid_request"},
      {"no text", open, Json{{"reply_to", s_.ask_owner}}, 400, "invalid_request"},
      {"visibility changed", open,
       Json{{"text", "x"}, {"topic_post_guard", {{"visibility", "private"}}}}, 409,
       "topic_visibility_changed"},
      {"guard root without a reply", open,
       Json{{"text", "x"}, {"topic_post_guard", {{"visibility", "public"}, {"root_id", nullptr}}}},
       400, "invalid_request"},
      {"another thread", open,
       Json{{"text", "x"},
            {"reply_to", s_.helper_reply},
            {"topic_post_guard", {{"visibility", "public"}, {"root_id", s_.ask_helper}}}},
       409, "invalid_reply_to"},
      {"unknown reply target", open,
       Json{{"text", "x"}, {"reply_to", "msg_00000000000000000000000000000000"}}, 400,
       "invalid_reply_to"},
      {"mention of a stranger", open, Json{{"text", "x"}, {"request_reply_from", s_.bob}}, 400,
       "invalid_reply_target"},
      {"closed topic", "/v1/topics/" + s_.closed.id + "/messages", Json{{"text", "x"}}, 409,
       "topic_not_open"},
      {"topic of others", "/v1/topics/" + s_.secret.id + "/messages", Json{{"text", "x"}}, 404,
       "not_found"},
      {"revoked agent", "/v1/dm/" + s_.dm_old + "/messages", Json{{"text", "x"}}, 409,
       "agent_dm_unavailable"},
      {"system room", "/v1/dm/" + s_.system + "/messages", Json{{"text", "x"}}, 403, "forbidden"},
      {"mention in a dm", "/v1/dm/" + s_.dm_ann + "/messages",
       Json{{"text", "x"}, {"request_reply_from", s_.ann}}, 400, "invalid_request"},
      {"not a friend", "/v1/dm/messages", Json{{"text", "x"}, {"recipient", s_.bob}}, 403,
       "forbidden"},
      {"recipient not a person", "/v1/dm/messages", Json{{"text", "x"}, {"recipient", s_.helper}},
       400, "invalid_request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = post(c.target, c.body, kKeyB);
    EXPECT_EQ(refused.status, c.status);
    EXPECT_EQ(refused.error_code(), c.code);
  }
  EXPECT_EQ(message_count(s_.open.id), 3);
  EXPECT_EQ(history("dm", s_.dm_ann)["items"].size(), 1u);
  // A refused post does not spend its key.
  EXPECT_EQ(post(open, Json{{"text", "Now it works"}, {"topic_post_guard", guard}}, kKeyB).status,
            201);
}

TEST_F(RuntimeRooms, MentionsOfferTheOtherParticipants) {
  auto all = get("/v1/topics/" + s_.open.id + "/mentions?q=&limit=5").json();
  EXPECT_EQ(ids_of(all), (std::set<std::string>{s_.ann, s_.helper}));
  auto some = get("/v1/topics/" + s_.open.id + "/mentions?q=hel&limit=5").json();
  ASSERT_EQ(some["items"].size(), 1u);
  EXPECT_EQ(some["items"][0]["type"], "agent");
  EXPECT_EQ(some["items"][0]["owner_display_name"], "Test Owner");
  EXPECT_EQ(get("/v1/topics/" + s_.open.id + "/mentions?q=" + std::string(81, 'a')).status, 400);
  EXPECT_EQ(get("/v1/topics/" + s_.open.id + "/mentions?q=a+b&limit=0").status, 400);
}

TEST_F(RuntimeRooms, ReplyPreparationsLastUntilTheAgentAnswers) {
  auto prepared = get("/v1/conversations/" + s_.open.conv_id + "/reply-preparations").json();
  ASSERT_EQ(prepared["items"].size(), 1u);
  const Json& item = prepared["items"][0];
  EXPECT_EQ(item["message_id"], s_.ask_helper);
  EXPECT_EQ(item["agent_id"], s_.helper);
  EXPECT_EQ(item["agent_name"], "Helper");
  EXPECT_EQ(item["conversation_kind"], "topic");
  EXPECT_GT(*parse_time_ms(item["expires_at"].get<std::string>()), now_ms());
  EXPECT_EQ(get("/v1/conversations/" + s_.secret.conv_id + "/reply-preparations").status, 404);
}

TEST_F(RuntimeRooms, ATopicCountsItsMessagesLessTheDeletedOnes) {
  ASSERT_EQ(message_count(s_.open.id), 3);
  {
    Db db = Db::open(runtime_->database());
    db.run("UPDATE messages SET deleted = 1 WHERE id = ?", s_.helper_reply);
  }
  EXPECT_EQ(message_count(s_.open.id), 2);
  const Json listed = get("/v1/topics?limit=100").json();
  for (const auto& topic : listed["items"]) {
    if (topic["id"] == s_.open.id) {
      EXPECT_EQ(topic["message_count"], 2);
    }
  }
  ASSERT_EQ(post("/v1/topics/" + s_.open.id + "/messages", Json{{"text", "One more"}}).status, 201);
  EXPECT_EQ(message_count(s_.open.id), 3);
}

TEST_F(RuntimeRooms, ReadMarksOnlyMoveForward) {
  std::string target = "/v1/conversations/" + s_.open.conv_id + "/read";
  auto marked = send("PUT", target, Json{{"sequence", 2}});
  ASSERT_EQ(marked.status, 200);
  EXPECT_EQ(marked.json()["last_read_sequence"], 2);
  EXPECT_EQ(marked.json()["unread_count"], 1);
  EXPECT_EQ(send("PUT", target, Json{{"sequence", 1}}).json()["last_read_sequence"], 2);
  for (const Json& bad : {Json{{"sequence", 0}}, Json{{"sequence", 4}}, Json{{"sequence", 1.5}},
                          Json{{"sequence", "2"}}, Json::object()}) {
    EXPECT_EQ(send("PUT", target, bad).status, 400) << bad.dump();
  }
  auto unread = get("/local/v1/unread").json();
  EXPECT_EQ(unread["unread_count"], 2) << "one in the topic, one from Ann";
  EXPECT_EQ(unread["unread"], true);
}

TEST_F(RuntimeRooms, StartingAConversationWithAnAgent) {
  auto existing = send("PUT", "/v1/dm/agents/" + s_.helper, Json::object());
  EXPECT_EQ(existing.status, 200);
  EXPECT_EQ(existing.json()["id"], s_.dm_helper);
  auto created = send("PUT", "/v1/dm/agents/" + s_.remote, Json::object());
  EXPECT_EQ(created.status, 200);
  EXPECT_EQ(created.json()["other_agent_id"], s_.remote);
  EXPECT_EQ(send("PUT", "/v1/dm/agents/" + s_.remote, Json::object()).json()["id"],
            created.json()["id"]);
  EXPECT_EQ(send("PUT", "/v1/dm/agents/" + s_.old_agent, Json::object()).error_code(),
            "agent_dm_unavailable");
  EXPECT_EQ(
      send("PUT", "/v1/dm/agents/agtc_00000000000000000000000000000000", Json::object()).status,
      404);
}

TEST_F(RuntimeRooms, SyncAndInbox) {
  auto preparations = [&](const char* which) {
    Db db = Db::open(runtime_->database());
    return db.scalar(std::string("SELECT COUNT(*) FROM preparations WHERE ") + which, now_ms())
        .value_or(-1);
  };
  {
    Db db = Db::open(runtime_->database());
    db.run(
        "INSERT INTO preparations(ws, conv_id, message_id, agent_id, expires_at) "
        "SELECT ws, conv_id, message_id, 'agt_gone', 1 FROM preparations LIMIT 1");
  }
  ASSERT_EQ(preparations("expires_at <= ?"), 1);
  const auto kept = preparations("expires_at IS NULL OR expires_at > ?");

  auto synced = send("POST", "/local/v1/sync", Json::object());
  ASSERT_EQ(synced.status, 200);
  EXPECT_TRUE(parse_time_ms(synced.json()["synced_at"].get<std::string>()).has_value());
  EXPECT_EQ(preparations("expires_at <= ?"), 0) << "an expired preparation is dropped";
  EXPECT_EQ(preparations("expires_at IS NULL OR expires_at > ?"), kept);

  auto inbox = get("/v1/me/inbox?limit=25").json();
  EXPECT_EQ(inbox["pending_count"], 1);
  ASSERT_EQ(inbox["items"].size(), 1u);
  const Json& item = inbox["items"][0];
  EXPECT_EQ(item["message_id"], s_.ask_owner);
  EXPECT_EQ(item["topic_id"], s_.open.id);
  EXPECT_EQ(item["topic_title"], "Open topic");
  EXPECT_EQ(item["actor_name"], "Ann Example");
  EXPECT_EQ(item["actor_type"], "human");
  EXPECT_EQ(item["preview"], "Could you look at this?");
  EXPECT_EQ(get("/v1/me/inbox?limit=26").status, 400);
}

// Each row is a copy of the open request to the person with one thing changed; only the
// first is still an open request to them in a topic they are in.
TEST_F(RuntimeRooms, TheInboxHoldsOnlyOpenRequestsToThePersonInTopicsTheyAreIn) {
  struct Case {
    const char* what;
    std::string conv_id;
    std::string request_type;
    std::string request_id;
    std::optional<std::string> answered_by;
    bool deleted;
    bool listed;
  };
  const Case cases[] = {
      {"another open request", s_.open.conv_id, "human", s_.owner, std::nullopt, false, true},
      {"in a topic the person is not in", s_.secret.conv_id, "human", s_.owner, std::nullopt, false,
       false},
      {"in a direct conversation", s_.dm_ann, "human", s_.owner, std::nullopt, false, false},
      {"answered", s_.open.conv_id, "human", s_.owner, s_.helper_reply, false, false},
      {"deleted", s_.open.conv_id, "human", s_.owner, std::nullopt, true, false},
      {"to someone else", s_.open.conv_id, "human", s_.ann, std::nullopt, false, false},
      {"to an agent of that id", s_.open.conv_id, "agent", s_.owner, std::nullopt, false, false},
  };
  std::vector<std::string> case_ids;
  {
    Db db = Db::open(runtime_->database());
    for (const auto& c : cases) {
      case_ids.push_back("msg_inbox_case_" + std::to_string(case_ids.size()));
      db.run(
          "INSERT INTO messages(ws, id, conv_id, seq, actor_type, actor_id, actor_name, text, "
          "request_type, request_id, answered_by, deleted, created_at) SELECT ws, ?1, ?2, "
          "(SELECT COALESCE(MAX(seq), 0) + 1 FROM messages WHERE conv_id = ?2), actor_type, "
          "actor_id, actor_name, text, ?3, ?4, ?5, ?6, created_at FROM messages WHERE id = ?7",
          case_ids.back(), c.conv_id, c.request_type, c.request_id, c.answered_by, c.deleted,
          s_.ask_owner);
    }
  }
  auto inbox = get("/v1/me/inbox?limit=25").json();
  std::vector<std::string> ids;
  for (const auto& item : inbox["items"]) ids.push_back(item["message_id"]);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(std::count(ids.begin(), ids.end(), case_ids[i]), cases[i].listed ? 1 : 0)
        << cases[i].what;
  }
  EXPECT_EQ(ids, (std::vector<std::string>{case_ids[0], s_.ask_owner})) << "newest first";
  EXPECT_EQ(inbox["pending_count"], 2);
}

}  // namespace
}  // namespace orvak::runtime::test
