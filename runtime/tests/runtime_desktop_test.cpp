// The program's own bridge against the stand-in: sign in through the approval page,
// every operation of the page, and sign out.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <regex>
#include <thread>

#include "bridge/desktop.hpp"
#include "bridge/request.hpp"
#include "support/fake_provider.hpp"
#include "support/harness.hpp"

namespace orvak::runtime::test {
namespace {

using tolvi::ClientError;
using tolvi::ClientResult;

// The tests drive a real Desktop against a demo runtime, both shared through statics. sign_in()
// stores the code and the session's revision: approve(), called by the launcher, posts the first,
// and run() adds the second to later requests. That makes the order matter, since the code has to
// be stored before the page is opened.
class RuntimeDesktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    runtime_ = new RuntimeProcess({"--demo"});
    ASSERT_TRUE(runtime_->start()) << runtime_->log();
    // The mode is set separately because create_directories leaves permissions to the umask; 0700
    // keeps the directory to its owner.
    std::filesystem::create_directories(runtime_->config_dir());
    ::chmod(runtime_->config_dir().c_str(), 0700);

    // The client finds its state, settings and home in the test runtime's own directories, not in
    // those of the user running the tests.
    Environment env;
    env.daemon_state_dir = runtime_->state_dir().string();
    env.config_dir = runtime_->config_dir().string();
    env.home = runtime_->home().string();
    env.api_url = kApiBase;
    tolvi::bridge::DesktopOptions options;
    // The browser: the user reads the code from the window and approves it.
    options.launcher = [](const std::vector<std::string>& argv) {
      // The address is the last argument. A failed assertion inside approve() returns only from
      // approve(), so the launcher still reports 0 and the test goes on to the poll.
      approve(argv.back());
      return 0;
    };
    desktop_ = new tolvi::bridge::Desktop(tolvi::Client::make(env), std::move(options));
  }
  // The bridge goes first, while the runtime its client was set up for still exists.
  static void TearDownTestSuite() {
    delete desktop_;
    delete runtime_;
  }

  static void approve(const std::string& url) {
    std::smatch match;
    ASSERT_TRUE(
        std::regex_match(url, match, std::regex("http://127\\.0\\.0\\.1:([0-9]+)/activate")))
        << url;
    auto port = static_cast<std::uint16_t>(std::stoi(match[1]));
    // Taken now, because the search for the form token below reuses match and overwrites the port.
    std::string host = "127.0.0.1:" + std::string(match[1]);
    auto page = RawConnection::tcp_loopback(port);
    page.send(build_request("GET", "/activate", {{"Host", host}}, ""));
    auto form = page.read_response();
    ASSERT_TRUE(form);
    std::regex_search(form->body, match, std::regex("name=\"form_token\" value=\"([^\"]+)\""));
    std::string token = match[1];
    // Only the name and value go back to the server: "a=b; Path=/" is cut to "a=b" below. With no
    // semicolon, find gives npos and substr keeps the whole text.
    std::string cookie = form->header("set-cookie").value_or("");
    auto post = RawConnection::tcp_loopback(port);
    post.send(build_request("POST", "/activate",
                            {{"Host", host},
                             {"Cookie", cookie.substr(0, cookie.find(';'))},
                             {"Content-Type", "application/x-www-form-urlencoded"}},
                            "form_token=" + token + "&user_code=" + code_ + "&decision=approve"));
    auto answer = post.read_response();
    ASSERT_TRUE(answer && answer->status == 200);
  }

  // One `desktop` call as the page sends it, with the session's revision when there is one.
  static ClientResult<Json> run(Json request) {
    // Nothing is added before sign-in or after revision_ is cleared, and a revision already in the
    // request is left alone, which lets a test send an ended one.
    if (!revision_.empty() && !request.contains("revision")) request["revision"] = revision_;
    auto decoded = tolvi::bridge::Request::deserialize(request);
    EXPECT_TRUE(decoded.ok()) << request.dump();
    // Status 0 is no HTTP status, so a request that could not be decoded is told apart from a
    // refusal by the runtime.
    if (!decoded.ok()) return orvak::err(ClientError{0, "malformed"});
    // Each call gets its own context, and run() returns once the coroutine is done, which turns
    // the asynchronous handler into a plain call. The references captured below stay valid for the
    // same reason.
    boost::asio::io_context io;
    std::optional<ClientResult<Json>> reply;
    auto work = desktop_->handle(std::move(decoded.value()));
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { reply.emplace(co_await std::move(work)); },
        [](std::exception_ptr failure) {
          // Rethrown here, the exception comes out of io.run() and reaches the test, instead of
          // leaving reply empty to be dereferenced.
          if (failure) std::rethrow_exception(failure);
        });
    io.run();
    return std::move(*reply);
  }
  // For calls that must succeed. A failure is recorded without stopping the test, and the caller
  // gets null. Calls below that ignore the result still check for success this way.
  static Json ok(Json request) {
    auto reply = run(request);
    EXPECT_TRUE(reply.ok()) << request.dump() << " -> " << reply.error().status << " "
                            << reply.error().code;
    return reply.ok() ? reply.value() : Json();
  }

  static void sign_in() {
    ASSERT_TRUE(ok({{"op", "session"}})["revision"].is_null());
    Json challenge = ok({{"op", "begin_login"}});
    // Must come before open_login, whose launcher has approve() post this code.
    code_ = challenge["code"];
    ASSERT_TRUE(ok({{"op", "open_login"}}).is_null());
    // There is a single poll and no retry, so the pause comes first: an error such as slow_down
    // would fail the next line.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    ASSERT_TRUE(ok({{"op", "poll_login"}}).is_null());
    Json session = ok({{"op", "session"}});
    ASSERT_TRUE(session["revision"].is_string());
    revision_ = session["revision"];
  }

  static RuntimeProcess* runtime_;
  static tolvi::bridge::Desktop* desktop_;
  static inline std::string code_;
  static inline std::string revision_;
};
RuntimeProcess* RuntimeDesktop::runtime_ = nullptr;
tolvi::bridge::Desktop* RuntimeDesktop::desktop_ = nullptr;

// One long test, because the steps feed each other: ids from the lists go into later requests,
// edits need the revisions read before them, and logout has to come last.
TEST_F(RuntimeDesktop, EveryOperationWorksEndToEnd) {
  sign_in();
  Json synced = ok({{"op", "sync"}});
  EXPECT_TRUE(synced["synced_at"].is_string());
  Json account = ok({{"op", "account"}});
  EXPECT_EQ(account["user"]["display_name"], "Mira Lindqvist");
  EXPECT_EQ(ok({{"op", "account"}, {"snapshot", true}}), account);

  // After a sync every list is answered locally as it reads live.
  Json topics = ok({{"op", "topics"}});
  EXPECT_EQ(ok({{"op", "topics"}, {"snapshot", true}}), topics);
  // With no further page, the search by title below sees every topic.
  EXPECT_EQ(topics["has_more"], false);
  // Stays null when no title matches, so the assertion after the loop stops the test before the
  // ids are read.
  Json planning;
  for (const auto& topic : topics["items"]) {
    if (topic["title"] == "Release 2.4 planning") planning = topic;
  }
  ASSERT_TRUE(planning.is_object());
  std::string topic_id = planning["id"];
  std::string topic_conv = planning["conversation_id"];
  EXPECT_EQ(ok({{"op", "topics"}, {"id", topic_id}})["id"], topic_id);

  Json dms = ok({{"op", "dms"}});
  std::string agent_dm, person_dm, person_id;
  for (const auto& dm : dms["items"]) {
    if (dm["other_display_name"] == "Atlas") agent_dm = dm["id"];
    if (dm["other_display_name"] == "Jonas Weber") {
      person_dm = dm["id"];
      person_id = dm["other_user_id"];
    }
  }
  ASSERT_FALSE(agent_dm.empty() || person_dm.empty());
  EXPECT_GE(ok({{"op", "contacts"}})["items"].size(), 3u);
  Json devices = ok({{"op", "devices"}});
  std::string atlas, scout;
  for (const auto& agent : devices["items"]) {
    EXPECT_FALSE(agent.contains("subscription"));
    if (agent["name"] == "Atlas") atlas = agent["id"];
    if (agent["name"] == "Scout") scout = agent["id"];
  }
  ASSERT_FALSE(atlas.empty() || scout.empty());
  EXPECT_GT(ok({{"op", "unread"}})["unread_count"].get<int>(), 0);
  EXPECT_GT(desktop_->unread(), 0u);

  Json inbox = ok({{"op", "inbox"}});
  EXPECT_GE(inbox["pending_count"].get<int>(), 1);
  ok({{"op", "preparations"}, {"id", topic_conv}});
  Json history = ok({{"op", "history"}, {"kind", "topic"}, {"id", topic_id}});
  // Fatal, because back() below must not be called on an empty list.
  ASSERT_EQ(history["items"].size(), 50u);
  EXPECT_TRUE(history.contains("agent_presence"));
  std::string last = history["items"].back()["message_id"];
  Json thread =
      ok({{"op", "topic_discussion"}, {"id", topic_id}, {"view", "thread"}, {"message_id", last}});
  EXPECT_EQ(thread["focus"]["message_id"], last);
  std::string root = thread["root"]["message_id"];
  ok({{"op", "mentions"}, {"id", topic_id}, {"query", "at"}});

  Json published = ok({{"op", "publish_topic"},
                       {"id", topic_id},
                       {"text", "Confirmed with support: Wednesday 22:00 UTC."},
                       {"key", "00000000000000000000000000000001"},
                       {"visibility", "private"},
                       {"reply_to", last},
                       {"root_id", root}});
  EXPECT_EQ(published["is_quote"], true);
  Json sent = ok({{"op", "send"},
                  {"kind", "dm"},
                  {"id", agent_dm},
                  {"text", "Thanks Atlas"},
                  {"key", "00000000000000000000000000000002"}});
  EXPECT_EQ(sent["conversation_id"], agent_dm);
  // Unlike the two posts above, this one carries no key and names its recipient.
  Json to_person = ok({{"op", "send"},
                       {"kind", "dm"},
                       {"id", person_dm},
                       {"text", "See you at lunch"},
                       {"recipient", person_id}});
  EXPECT_EQ(to_person["conversation_id"], person_dm);
  // Atlas already has a conversation, so starting one must give back the same id and not a second
  // conversation.
  EXPECT_EQ(ok({{"op", "start_dm"}, {"agent_id", atlas}})["id"], agent_dm);
  ok({{"op", "read"}, {"id", topic_conv}, {"sequence", published["sequence"]}});

  Json report = ok({{"op", "local_model"}});
  EXPECT_EQ(report["status"], "unverified");
  // Gives the same two models whatever is asked, and lives until the test ends, so it can still
  // answer the check made after saving.
  FakeProvider provider([](const ProviderCall&) {
    return ProviderAnswer{200, R"({"data":[{"id":"llama3.1:8b"},{"id":"qwen2.5:7b"}]})"};
  });
  Json connection{{"format", "openai"}, {"base_url", provider.base_url("/v1")}, {"key", "sk-1"}};
  Json models = ok({{"op", "list_local_models"}, {"connection", connection}});
  EXPECT_EQ(models["models"].size(), 2u);
  Json saved = ok({{"op", "save_local_model"},
                   {"settings", {{"model", "qwen2.5:7b"}, {"manual", connection}}}});
  EXPECT_EQ(saved["manual"]["model"], "qwen2.5:7b");
  EXPECT_EQ(ok({{"op", "check_local_model"}})["status"], "connected");

  // Read once before any change: the expected values sent below come from this copy.
  Json bundle = ok({{"op", "settings"}});
  Json workspace = bundle["workspaces"][atlas];
  ASSERT_TRUE(workspace.is_object());
  Json changed = ok({{"op", "workspace_access"},
                     {"id", atlas},
                     {"alias", workspace["alias"]},
                     {"expected_revision", workspace["revision"]},
                     {"mode", "workspace-full"}});
  EXPECT_EQ(changed["workspace_access"], "workspace-full");
  // Asked for again because bundle still holds the old revision. Revisions are strings, so this is
  // "4" and not 4.
  EXPECT_EQ(ok({{"op", "settings"}})["workspaces"][atlas]["revision"], "4");
  // Read before the workspace change, yet accepted as the expected value below: changing access
  // must leave these settings as they were.
  Json current = bundle["settings"][atlas];
  Json next = current;
  next["contextMessages"] = 12;
  EXPECT_EQ(ok({{"op", "save_settings"}, {"id", atlas}, {"settings", next}, {"expected", current}}),
            next);
  // The same request a second time. The stored settings now have contextMessages 12, so they no
  // longer equal current, and the save is refused instead of overwriting them.
  auto stale =
      run({{"op", "save_settings"}, {"id", atlas}, {"settings", next}, {"expected", current}});
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error(), (ClientError{409, "settings_changed"}));
  ok({{"op", "hide_agent"}, {"id", scout}});
  ok({{"op", "remove_agent"}, {"id", scout}});

  EXPECT_TRUE(ok({{"op", "logout"}, {"revision", revision_}}).is_null());
  // Kept before clearing, so that the last request can name the ended session itself; run() would
  // add nothing by then.
  std::string ended = revision_;
  revision_.clear();
  EXPECT_TRUE(ok({{"op", "session"}})["revision"].is_null());
  auto after = run({{"op", "sync"}, {"revision", ended}});
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().status, 401);
}

}  // namespace
}  // namespace orvak::runtime::test
