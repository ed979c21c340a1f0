// Local reads ("x-orvak-local-read: snapshot") are the runtime's current knowledge of the
// workspace: every write shows in the next one, made through this runtime, another one on
// the same database or straight into the database; a workspace not yet taken in misses; a
// token ended anywhere is refused at once; a revoked agent stays revoked over a restart.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "auth.hpp"
#include "clock.hpp"
#include "router.hpp"
#include "services.hpp"
#include "support/harness.hpp"
#include "support/in_process.hpp"

namespace orvak::runtime::test {
namespace {

// Ids of what SetUp puts in. helper and atlas are active agents, scout and old_agent are revoked
// from the start; the rows that revoke, hide and remove agents depend on that difference.
struct Seeded {
  std::string owner, ann, bob, cleo;
  std::string helper, atlas, scout, old_agent;
  Topic topic;
  std::string dm_ann;
  std::string dm_bob;  // three messages from Bob, read up to the second
};

using Runtime = InProcessRuntime;

const std::string kTopics = "/v1/topics?limit=100&participating=true";
const std::string kDms = "/v1/dm?limit=100";

// Each test gets a new database and a runtime that has taken in nothing yet, so a test has to sync
// or make a live read before it can expect local answers for the room lists.
class RuntimeLocalReads : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = dir_.path() / "runtime.sqlite3";
    seed_database(database_, [this](Seeder& seed) {
      s_.owner = seed.workspace().owner_id;
      s_.ann = seed.person("Ann Example", "friends", "online");
      s_.bob = seed.person("Bob Example", "friends");
      s_.cleo = seed.person("Cleo Example", "friends");
      std::string laptop = seed.device("Laptop", "online");
      AgentSeed helper;
      helper.name = "Helper";
      helper.device_id = laptop;
      helper.managed = true;
      s_.helper = seed.agent(helper);
      WorkspaceSeed project;
      project.alias = "proj";
      project.path = "/home/owner/proj";
      // The access row later names this workspace by the alias "proj" and by helper's id, so both
      // must match what is seeded here.
      seed.agent_workspace(s_.helper, laptop, project);
      AgentSeed atlas;
      atlas.name = "Atlas";
      s_.atlas = seed.agent(atlas);
      AgentSeed scout;
      scout.name = "Scout";
      // A time in the past, since the hiding and removing rows start from agents that are revoked
      // already.
      scout.revoked_at = now_ms() - 1000;
      s_.scout = seed.agent(scout);
      AgentSeed old;
      old.name = "Old";
      old.revoked_at = now_ms() - 1000;
      s_.old_agent = seed.agent(old);

      TopicSeed plans;
      plans.title = "Plans";
      s_.topic = seed.topic(plans);
      seed.join(s_.topic, "human", s_.ann);
      Post hello;
      hello.actor_id = s_.ann;
      hello.text = "Hello from Ann";
      seed.post(s_.topic.conv_id, hello);
      s_.dm_ann = seed.dm_with_person(s_.ann);
      Post hi;
      hi.actor_id = s_.ann;
      hi.text = "Hi there";
      seed.post(s_.dm_ann, hi);
      s_.dm_bob = seed.dm_with_person(s_.bob);
      for (const char* text : {"One", "Two", "Three"}) {
        Post from_bob;
        from_bob.actor_id = s_.bob;
        from_bob.text = text;
        seed.post(s_.dm_bob, from_bob);
      }
      // Reading up to 2 of Bob's 3 messages leaves one unread. With one from Ann in the topic and
      // one in her direct conversation the total is 3, the count that the first unread read is
      // checked against.
      seed.mark_read(s_.dm_bob, 2);
    });
    token_ = seed_token(database_, 3600);
    // A second token for the same person, as another device would hold.
    other_ = seed_token(database_, 3600);
    runtime_.emplace(database_);
  }

  static ApiResponse call(Runtime& runtime, const std::string& method, const std::string& target,
                          const std::string& token, bool local,
                          const std::optional<Json>& body = std::nullopt) {
    return runtime.call(method, target, token, kApiBase, local, body);
  }
  ApiResponse write(const std::string& method, const std::string& target,
                    const std::optional<Json>& body = std::nullopt) {
    return call(*runtime_, method, target, token_, false, body);
  }
  Json read(const std::string& target, bool local, const std::string& token) {
    auto answer = call(*runtime_, "GET", target, token, local);
    EXPECT_EQ(answer.status, 200u) << target << ": " << answer.error_code;
    // A wrong status is recorded but does not stop the test; an answer without a document becomes
    // a null Json, in which has_text and item_with find nothing.
    return document(answer).value_or(Json());
  }
  Json local(const std::string& target) { return read(target, true, token_); }
  void sync(Runtime& runtime, const std::string& token) {
    auto answer = call(runtime, "POST", "/local/v1/sync", token, false);
    // A failed ASSERT_EQ here ends this helper, not the test that called it.
    ASSERT_EQ(answer.status, 200u) << answer.error_code;
  }

  // The unread count as the room lists add it up, to hold the count against.
  Json listed_unread() {
    std::int64_t sum = 0;
    for (const std::string& list : {kTopics, kDms}) {
      const Json page = read(list, false, token_);
      // value gives a copy of the list, or an empty array when there is none, so a page without
      // items adds 0. Each list is asked for at most 100 rooms, so the sum is the full count as
      // long as the test data stays within that.
      for (const auto& item : page.value("items", Json::array()))
        sum += item["unread_count"].get<std::int64_t>();
    }
    return Json{{"unread", sum > 0}, {"unread_count", sum}};
  }

  static bool has_text(const Json& history, const std::string& text) {
    if (!history.contains("items")) return false;
    for (const auto& item : history["items"]) {
      if (item["payload"].value("text", "") == text) return true;
    }
    return false;
  }
  // The pointer goes into page, so page must outlive it: callers keep the page in a variable or
  // parameter while they use the item. Null means that no item has this value.
  static const Json* item_with(const Json& page, const std::string& member,
                               const std::string& value) {
    if (!page.contains("items")) return nullptr;
    for (const auto& item : page["items"]) {
      if (item.contains(member) && item[member] == value) return &item;
    }
    return nullptr;
  }

  TempDir dir_;
  std::filesystem::path database_;
  Seeded s_;
  std::string token_, other_;
  // Declared last and so destroyed first, before the directory object that the database path comes
  // from.
  std::optional<Runtime> runtime_;
};

const std::string kConnections = "/v1/agent/connections?limit=100";

TEST_F(RuntimeLocalReads, EveryOwnWriteShowsAtOnceInTheLocalReadThatCoversIt) {
  sync(*runtime_, token_);
  struct Row {
    const char* name;
    std::function<ApiResponse()> write;
    std::string read;
    std::function<bool(const Json&)> shows;
  };
  std::string topic_history = "/v1/topics/" + s_.topic.id + "/messages?latest=true&limit=50";
  std::string dm_history = "/v1/dm/" + s_.dm_ann + "/messages?latest=true&limit=50";
  Json helper_settings = default_agent_settings("Helper");
  Json renamed = helper_settings;
  renamed["name"] = "Helper Two";
  renamed["expected"] = helper_settings;

  // The rows run in order on one database, and each must find its change not yet made. The
  // revoking, hiding and removing rows use an agent each for that reason; helper serves three rows
  // whose effects do not overlap.
  const std::vector<Row> rows = {
      {"a read mark in a topic",
       [&] {
         return write("PUT", "/v1/conversations/" + s_.topic.conv_id + "/read",
                      Json{{"sequence", 1}});
       },
       kTopics,
       [&](const Json& page) {
         auto* topic = item_with(page, "id", s_.topic.id);
         return topic && (*topic)["unread_count"] == 0;
       }},
      {"a read mark in a direct message",
       [&] {
         return write("PUT", "/v1/conversations/" + s_.dm_ann + "/read", Json{{"sequence", 1}});
       },
       kDms,
       [&](const Json& page) {
         auto* dm = item_with(page, "id", s_.dm_ann);
         return dm && (*dm)["unread_count"] == 0;
       }},
      {"a topic post",
       [&] {
         return write("POST", "/v1/topics/" + s_.topic.id + "/messages",
                      Json{{"text", "Posted here"}});
       },
       topic_history, [](const Json& h) { return has_text(h, "Posted here"); }},
      {"a direct message",
       [&] {
         return write("POST", "/v1/dm/" + s_.dm_ann + "/messages", Json{{"text", "Sure"}});
       },
       dm_history, [](const Json& h) { return has_text(h, "Sure"); }},
      {"a first message to a person",
       [&] {
         return write("POST", "/v1/dm/messages", Json{{"text", "Hi Cleo"}, {"recipient", s_.cleo}});
       },
       kDms,
       [&](const Json& page) { return item_with(page, "other_user_id", s_.cleo) != nullptr; }},
      {"a conversation with an agent", [&] { return write("PUT", "/v1/dm/agents/" + s_.helper); },
       kDms,
       [&](const Json& page) { return item_with(page, "other_agent_id", s_.helper) != nullptr; }},
      {"an agent's settings",
       [&] { return write("PUT", "/local/v1/agents/" + s_.helper, renamed); }, "/local/v1/agents",
       [&](const Json& bundle) { return bundle["settings"][s_.helper]["name"] == "Helper Two"; }},
      {"an agent's access to its workspace",
       [&] {
         return write(
             "POST", "/local/v1/managed-agents/access",
             Json{{"mode", "workspace-read"},
                  {"options",
                   {{"id", "proj"}, {"connectionId", s_.helper}, {"expectedRevision", 1}}}});
       },
       "/local/v1/agents/inspector",
       [&](const Json& bundle) {
         return bundle["workspaces"][s_.helper]["access"] == "workspace-read";
       }},
      {"revoking an active agent", [&] { return write("DELETE", "/local/v1/agents/" + s_.atlas); },
       kConnections,
       [&](const Json& page) {
         // An agent that was active stays in the list with revoked_at filled in. The removing row
         // further down sends the same request for an agent already revoked, and there the item
         // goes away.
         auto* agent = item_with(page, "id", s_.atlas);
         return agent && (*agent)["revoked_at"].is_string();
       }},
      {"hiding a revoked agent",
       [&] { return write("POST", "/local/v1/agents/" + s_.scout + "/hide"); }, "/local/v1/agents",
       [&](const Json& bundle) {
         const Json& hidden = bundle["hidden"];
         return std::find(hidden.begin(), hidden.end(), Json(s_.scout)) != hidden.end();
       }},
      {"removing a revoked agent",
       [&] { return write("DELETE", "/local/v1/agents/" + s_.old_agent); }, kConnections,
       [&](const Json& page) { return item_with(page, "id", s_.old_agent) == nullptr; }},
      {"the local model",
       [&] {
         return write("PUT", "/local/v1/model", Json{{"model", "qwen2.5:7b"}, {"manual", nullptr}});
       },
       "/local/v1/model",
       [](const Json& report) { return report["default_model"] == "qwen2.5:7b"; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this check a row could pass on data that was there before. It also makes the route
    // answer once from the old state, so the read after the write would show it if that answer
    // were served again.
    ASSERT_FALSE(row.shows(local(row.read))) << "shown before the write";
    auto written = row.write();
    ASSERT_TRUE(written.ok()) << written.status << " " << written.error_code;
    EXPECT_TRUE(row.shows(local(row.read)));
  }
}

TEST_F(RuntimeLocalReads, ChangesMadeElsewhereShowInTheNextLocalRead) {
  // This runtime is not synced in this test: it just writes, and what counts is what the first
  // runtime then reads.
  Runtime second(database_);
  std::string history = "/v1/dm/" + s_.dm_ann + "/messages?latest=true&limit=50";
  struct Source {
    const char* name;
    std::function<void(const std::string& text)> post;
  };
  auto post_through = [&](Runtime& runtime, const std::string& token) {
    // token is copied because the function is called after post_through has returned; runtime is
    // held by reference, which works because both runtimes live until the test ends.
    return [&runtime, token, this](const std::string& text) {
      auto posted = call(runtime, "POST", "/v1/dm/" + s_.dm_ann + "/messages", token, false,
                         Json{{"text", text}});
      ASSERT_EQ(posted.status, 201u) << posted.error_code;
    };
  };
  const std::vector<Source> sources = {
      {"another token through this runtime", post_through(*runtime_, other_)},
      {"the same person through a second runtime on the same database",
       post_through(second, token_)},
      {"a change made straight in the database",
       [&](const std::string& text) {
         // Writes as Ann with no token and no runtime involved, so the first runtime can learn of
         // it from the database alone.
         seed_database(database_, [&](Seeder& seed) {
           Post from_ann;
           from_ann.actor_id = s_.ann;
           from_ann.text = text;
           seed.post(s_.dm_ann, from_ann);
         });
       }},
  };
  sync(*runtime_, token_);
  int n = 0;
  for (const auto& source : sources) {
    SCOPED_TRACE(source.name);
    std::string text = "Posted elsewhere " + std::to_string(++n);
    ASSERT_FALSE(has_text(local(history), text));
    source.post(text);
    EXPECT_TRUE(has_text(local(history), text)) << "no sync in between";
    EXPECT_EQ(local("/local/v1/unread"), listed_unread());
    EXPECT_EQ(local(kDms), read(kDms, false, token_));
  }
}

TEST_F(RuntimeLocalReads, AReadMarkThatChangesNothingStillShowsInTheWritersLocalReads) {
  // Two devices of the same person, each through its own runtime on the same database.
  Runtime second(database_);
  // Marks all three of Bob's messages as read. The second call finds the mark there already and
  // must still answer 200 with 3.
  auto mark = [&](Runtime& runtime, const std::string& token) {
    auto marked = call(runtime, "PUT", "/v1/conversations/" + s_.dm_bob + "/read", token, false,
                       Json{{"sequence", 3}});
    EXPECT_EQ(marked.status, 200u) << marked.error_code;
    EXPECT_EQ(marked.body.value_or(Json())["last_read_sequence"], 3);
  };
  sync(*runtime_, token_);
  sync(second, other_);
  // Returns a copy, since item points into page, which ends with the call.
  auto room = [&] {
    Json page = local(kDms);
    const Json* item = item_with(page, "id", s_.dm_bob);
    return item ? *item : Json();
  };
  ASSERT_EQ(room()["last_read_sequence"], 2);
  ASSERT_EQ(room()["unread_count"], 1);

  // The order matters: the second runtime moves the mark from 2 to 3 first, so the first runtime's
  // own write has nothing left to change and its local reads must pick up the other one's commit.
  mark(second, other_);
  mark(*runtime_, token_);  // changes no row: the mark is there already
  EXPECT_EQ(room()["last_read_sequence"], 3);
  EXPECT_EQ(room()["unread_count"], 0);
  EXPECT_EQ(local("/local/v1/unread"), listed_unread());
}

TEST_F(RuntimeLocalReads, ARefusalIsAMissSoThatTheLiveReadDecides) {
  sync(*runtime_, token_);
  // A room made elsewhere a moment ago is answered locally at once.
  auto posted = call(*runtime_, "POST", "/v1/dm/messages", other_, false,
                     Json{{"text", "Hi Cleo"}, {"recipient", s_.cleo}});
  ASSERT_EQ(posted.status, 201u) << posted.error_code;
  std::string history = "/v1/dm/" + (*posted.body)["conversation_id"].get<std::string>() +
                        "/messages?latest=true&limit=50";
  EXPECT_TRUE(has_text(local(history), "Hi Cleo"));

  // A room that does not exist is no answer of local knowledge: the page would take
  // not_found as a lost room; the live read that follows refuses it.
  std::string unknown = "/v1/dm/conv_" + std::string(32, 'a') + "/messages?latest=true&limit=50";
  auto missed = call(*runtime_, "GET", unknown, token_, true);
  EXPECT_EQ(missed.status, 404u);
  // The error code is what marks this as a miss: it says the local read has no answer, where the
  // live read of the same target below says not_found.
  EXPECT_EQ(missed.error_code, "cache_miss");
  EXPECT_EQ(call(*runtime_, "GET", unknown, token_, false).error_code, "not_found");
}

TEST_F(RuntimeLocalReads, AWorkspaceMissesUntilItsFirstLiveReadOrSync) {
  auto missed = call(*runtime_, "GET", kTopics, token_, true);
  EXPECT_EQ(missed.status, 404u);
  EXPECT_EQ(missed.error_code, "cache_miss");

  // The program asks for the unread count only locally: it is answered live.
  auto count = call(*runtime_, "GET", "/local/v1/unread", token_, true);
  EXPECT_EQ(count.status, 200u);
  EXPECT_EQ(document(count).value_or(Json())["unread_count"], 3);

  // That read took the workspace in: every local read is answered now, whoever asks.
  EXPECT_EQ(local(kTopics), read(kTopics, false, token_));
  EXPECT_EQ(local("/v1/me"), read("/v1/me", false, token_));
  // other_ has asked for nothing before, so what was taken in belongs to the workspace and not to
  // the token whose read caused it.
  EXPECT_EQ(read(kTopics, true, other_), read(kTopics, false, other_));

  // A second runtime has taken in nothing until it syncs.
  Runtime second(database_);
  // What is taken in belongs to one runtime, although both share the database.
  EXPECT_EQ(call(second, "GET", kTopics, token_, true).error_code, "cache_miss");
  sync(second, token_);
  auto after_sync = call(second, "GET", kTopics, token_, true);
  EXPECT_EQ(after_sync.status, 200u);
  EXPECT_EQ(document(after_sync), read(kTopics, false, token_));
}

TEST_F(RuntimeLocalReads, ATokenEndedAnywhereIsRefusedAtOnce) {
  Runtime second(database_);
  // Opens its own connection to the database, so no runtime takes part. The statements find a
  // token by its hash, so the plain token is hashed before it is bound.
  auto direct = [this](const std::string& sql, const std::string& token) {
    Db db = Db::open(database_);
    db.run(sql, secret_hash(token));
  };
  struct Row {
    const char* name;
    std::function<void(const std::string& token)> end;
  };
  const std::vector<Row> rows = {
      {"signed out through a second runtime on the same database",
       [&](const std::string& token) {
         auto ended = call(second, "DELETE", "/v1/auth/session", token, false);
         ASSERT_EQ(ended.status, 204u) << ended.error_code;
       }},
      {"revoked in the database",
       [&](const std::string& token) {
         direct("UPDATE tokens SET revoked_at = 1 WHERE hash = ?", token);
       }},
      {"expired in the database",
       [&](const std::string& token) {
         // The time 1 is long past, so the token counts as expired at once; its row stays, unlike
         // in the deleting case.
         direct("UPDATE tokens SET expires_at = 1 WHERE hash = ?", token);
       }},
      {"deleted from the database",
       [&](const std::string& token) { direct("DELETE FROM tokens WHERE hash = ?", token); }},
  };
  sync(*runtime_, token_);
  std::string posts = "/v1/dm/" + s_.dm_ann + "/messages";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row spoils its token, so each gets a new one, and token_ stays good for the check after
    // the loop.
    std::string token = seed_token(database_, 3600);
    // The token must first work for a local read and for a post. The runtime has then seen it as
    // good, so the refusals below show that an earlier acceptance does not carry over.
    ASSERT_EQ(call(*runtime_, "GET", "/v1/me", token, true).status, 200u);
    ASSERT_EQ(call(*runtime_, "POST", posts, token, false, Json{{"text", "before"}}).status, 201u);
    row.end(token);
    // A local read with an ended token must say unauthorized and not cache_miss, which would mean
    // no more than that a live read should decide.
    for (bool local : {true, false}) {
      auto read = call(*runtime_, "GET", "/v1/me", token, local);
      EXPECT_EQ(read.status, 401u) << (local ? "local" : "live");
      EXPECT_EQ(read.error_code, "unauthorized");
    }
    auto post = call(*runtime_, "POST", posts, token, false, Json{{"text", "after"}});
    EXPECT_EQ(post.status, 401u);
  }
  EXPECT_EQ(call(*runtime_, "GET", "/v1/me", token_, true).status, 200u) << "others stay in";
}

class RuntimeReadersConcurrency : public RuntimeLocalReads {};

TEST_F(RuntimeReadersConcurrency, LiveReadsRunBesideAWriter) {
  Json expected = read(kTopics, false, token_);
  // A writer holds the store for as long as it likes; reads go on beside it.
  auto writer = runtime_->store.lock();
  // std::launch::async runs the read on its own thread; a deferred one would not start until get,
  // and wait_for would not report it ready.
  auto reading = std::async(std::launch::async,
                            [&] { return call(*runtime_, "GET", kTopics, token_, false); });
  // The limit turns a read that waits for the writer into a failed test instead of a hang.
  bool done = reading.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // Unlock before the assertion. If it fails, the function returns and the future's destructor
  // waits for the read to end; with the lock still held, that read could be waiting for it in
  // turn, and the test would hang.
  writer.unlock();
  ASSERT_TRUE(done) << "the read waited for the writer";
  auto answer = reading.get();
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(document(answer).value_or(Json()), expected);
}

TEST(RuntimeLocalReadsRestart, ARevokedAgentStaysRevokedAfterARestart) {
  // A separate process is used here, so that stop and start really lose what was held in memory.
  RuntimeProcess runtime({"--demo"});
  ASSERT_TRUE(runtime.start()) << runtime.log();
  std::string token = sign_in(runtime);
  auto get = [&](const std::string& target, bool local) {
    HeaderList extra;
    if (local) extra.emplace_back("x-orvak-local-read", "snapshot");
    return call(runtime.socket_path(), "GET", target, std::nullopt, token, extra);
  };
  auto sync = [&] {
    ASSERT_EQ(call(runtime.socket_path(), "POST", "/local/v1/sync", std::nullopt, token).status,
              200);
  };
  // There are three outcomes: revoked, active, or none when the agent is not listed. Comparing
  // with true therefore also fails if the agent has gone from the list.
  auto revoked = [](const Json& page, const std::string& id) -> std::optional<bool> {
    for (const auto& item : page["items"]) {
      if (item["id"] == id) return item["revoked_at"].is_string();
    }
    return std::nullopt;
  };

  sync();
  Json before = get(kConnections, true).json();
  std::string active;
  for (const auto& item : before["items"]) {
    // Takes the first agent that is not revoked, so the test does not depend on a fixed id. If
    // there is none, active stays empty and the test stops below.
    if (item["revoked_at"].is_null() && active.empty()) active = item["id"];
  }
  ASSERT_FALSE(active.empty()) << before.dump();
  auto removed =
      call(runtime.socket_path(), "DELETE", "/local/v1/agents/" + active, std::nullopt, token);
  ASSERT_EQ(removed.status, 204) << removed.body;
  EXPECT_EQ(revoked(get(kConnections, true).json(), active), true);

  ASSERT_EQ(runtime.stop(SIGTERM), 0) << runtime.log();
  ASSERT_TRUE(runtime.start()) << runtime.log();
  EXPECT_EQ(get(kConnections, true).error_code(), "cache_miss")
      << "nothing taken in after a restart";
  // The live read is answered although the local one just missed, so the revocation was stored and
  // did not live in the stopped process alone. The token from before the restart is still accepted
  // too.
  EXPECT_EQ(revoked(get(kConnections, false).json(), active), true);
  sync();
  EXPECT_EQ(revoked(get(kConnections, true).json(), active), true);
}

}  // namespace
}  // namespace orvak::runtime::test
