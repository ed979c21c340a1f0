// Device-authorization sign-in and sign-out through Desktop::handle, against a scripted
// runtime, with a clock, a browser and the commit pause held by the test.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/detached.hpp>

#include "bridge/login.hpp"
#include "bridge/tests/desktop_support.hpp"

namespace tolvi::testing {
namespace {

using bridge::Grant;
using orvak::Json;
using namespace std::chrono_literals;

// Two different tokens, so an assertion can tell them apart. kToken is put in the store before or
// during a test, and kNewToken is what the scripted token endpoint hands out.
const std::string kToken = human_token("stored-token-1");
const std::string kNewToken = human_token("fresh-token-2");

// The timing matters to the whole file: 600 is the expiry and 5 the interval, in seconds, so tests
// advance the clock by 600s to expire a challenge and by 5s to allow a poll. The device code must
// not occur inside the user code or the address, or the grant fails its own checks.
Grant good_grant() {
  return {"dev-code-xyz", "ABCD-EF23", "https://login.example.com/activate", 600, 5};
}

// Uses the member names that Grant::deserialize looks up, so a test can start from this object and
// spoil one member at a time.
Json grant_json(const Grant& g) {
  return {{"device_code", g.device_code},
          {"user_code", g.user_code},
          {"verification_uri", g.verification_uri},
          {"expires_in", g.expires_in},
          {"interval", g.interval}};
}

// The default expiry lies far ahead, which makes the token count as live. The expired case passes
// a date in 2001 instead.
Json token_json(const std::string& token, std::string_view expires = "2100-01-01T00:00:00Z") {
  return {{"token", token}, {"expires_at", expires}};
}

Json op(std::string_view name) {
  return {{"op", name}};
}
// For the operations that act on a given stored session, such as logout, sync and unread. The
// revision says which session the caller believes is stored.
Json op(std::string_view name, const std::string& revision) {
  return {{"op", name}, {"revision", revision}};
}

// -- The grant's checks ---------------------------------------------------------------

struct GrantCase {
  const char* name;
  // Applied to a fresh good_grant(), so a refusal comes from this edit and not from another
  // member.
  std::function<void(Grant&)> change;
  bool accepted;
};

// Most cases come in pairs around a limit, such as device codes of 2048 and 2049 bytes, or
// expiries of 600 and 601. The accepted neighbour shows that the refused one fails for the limit
// itself.
TEST(Grant, VerificationUrlRules) {
  const std::vector<GrantCase> cases = {
      {"as sent", [](Grant&) {}, true},
      {"user code of letters only", [](Grant& g) { g.user_code = "ABCD-EFGH"; }, true},
      {"user code in lower case", [](Grant& g) { g.user_code = "abcd-ef23"; }, false},
      {"user code with a 1", [](Grant& g) { g.user_code = "ABC1-EF23"; }, false},
      {"user code with an 8", [](Grant& g) { g.user_code = "ABCD-EF28"; }, false},
      {"dash out of place", [](Grant& g) { g.user_code = "ABCDE-F23"; }, false},
      {"user code too long", [](Grant& g) { g.user_code = "ABCD-EF234"; }, false},
      {"empty device code", [](Grant& g) { g.device_code = ""; }, false},
      {"device code of 2048 bytes", [](Grant& g) { g.device_code = std::string(2048, 'd'); }, true},
      {"device code of 2049 bytes", [](Grant& g) { g.device_code = std::string(2049, 'd'); },
       false},
      {"device code inside the user code", [](Grant& g) { g.device_code = "EF23"; }, false},
      {"device code inside the address", [](Grant& g) { g.device_code = "example"; }, false},
      {"address over 2048 bytes",
       [](Grant& g) {
         // 14 characters before the run, 2030 in it and 9 after it make 2053, which is over 2048.
         // The path still ends in /activate, so the length is what gets it refused.
         g.verification_uri = "https://e.com/" + std::string(2030, 'a') + "/activate";
       },
       false},
      {"longer path ending in /activate",
       [](Grant& g) { g.verification_uri = "https://e.com/device/activate"; }, true},
      {"path /activate/", [](Grant& g) { g.verification_uri = "https://e.com/activate/"; }, false},
      {"path /activated", [](Grant& g) { g.verification_uri = "https://e.com/activated"; }, false},
      {"path /Activate", [](Grant& g) { g.verification_uri = "https://e.com/Activate"; }, false},
      {"query", [](Grant& g) { g.verification_uri = "https://e.com/activate?x=1"; }, false},
      {"bare question mark", [](Grant& g) { g.verification_uri = "https://e.com/activate?"; },
       false},
      {"fragment", [](Grant& g) { g.verification_uri = "https://e.com/activate#top"; }, false},
      {"user name", [](Grant& g) { g.verification_uri = "https://u@e.com/activate"; }, false},
      {"password", [](Grant& g) { g.verification_uri = "https://:p@e.com/activate"; }, false},
      {"trailing space", [](Grant& g) { g.verification_uri = "https://e.com/activate "; }, false},
      {"tab in the host", [](Grant& g) { g.verification_uri = "https://e.\tcom/activate"; }, false},
      {"backslash", [](Grant& g) { g.verification_uri = "https://e.com\\activate"; }, false},
      {"no-break space", [](Grant& g) { g.verification_uri = "https://e.com/activate\xC2\xA0"; },
       false},
      {"relative", [](Grant& g) { g.verification_uri = "/activate"; }, false},
      {"not web", [](Grant& g) { g.verification_uri = "ftp://e.com/activate"; }, false},
      {"http to localhost", [](Grant& g) { g.verification_uri = "http://localhost:8123/activate"; },
       true},
      {"http to 127.0.0.5", [](Grant& g) { g.verification_uri = "http://127.0.0.5/activate"; },
       true},
      {"http to 127.1", [](Grant& g) { g.verification_uri = "http://127.1/activate"; }, true},
      {"http to ::1", [](Grant& g) { g.verification_uri = "http://[::1]:80/activate"; }, true},
      {"http to 128.0.0.1", [](Grant& g) { g.verification_uri = "http://128.0.0.1/activate"; },
       false},
      {"http to a name", [](Grant& g) { g.verification_uri = "http://e.com/activate"; }, false},
      {"http to localhost.e.com",
       [](Grant& g) { g.verification_uri = "http://localhost.e.com/activate"; }, false},
      {"600 and 600",
       [](Grant& g) {
         // Both values at the upper limit. An interval equal to the expiry is still accepted.
         g.expires_in = 600;
         g.interval = 600;
       },
       true},
      {"expires in 601", [](Grant& g) { g.expires_in = 601; }, false},
      {"expires in 0", [](Grant& g) { g.expires_in = 0; }, false},
      {"interval 0", [](Grant& g) { g.interval = 0; }, false},
      {"interval above expiry",
       [](Grant& g) {
         // 10 and 11 are each in range on their own, so this refusal comes from comparing the two.
         g.expires_in = 10;
         g.interval = 11;
       },
       false},
  };
  // verification_url() runs the checks on the whole grant, not just on the address: a bad user
  // code or interval also leaves it without a value.
  for (const auto& c : cases) {
    Grant grant = good_grant();
    c.change(grant);
    EXPECT_EQ(grant.verification_url().has_value(), c.accepted) << c.name;
  }
}

// Deserializing checks shape and types, while the value rules are left to verification_url().
// Unknown members are ignored, but a missing or wrongly typed one is refused.
TEST(Grant, ReadsAnObjectOrAnArrayOfFive) {
  const Json good = grant_json(good_grant());
  EXPECT_TRUE(Grant::deserialize(good));
  Json extra = good;
  extra["other"] = 1;
  EXPECT_TRUE(Grant::deserialize(extra));
  // In the array form the position names the member, in the order device code, user code, address,
  // expiry, interval. The four-element array below lacks the interval and is refused.
  EXPECT_TRUE(
      Grant::deserialize(Json::array({"dev", "ABCD-EF23", "https://e.com/activate", 600, 5})));
  EXPECT_FALSE(
      Grant::deserialize(Json::array({"dev", "ABCD-EF23", "https://e.com/activate", 600})));

  // Numbers must be non-negative integers: the text "600", the value -1 and even the whole-valued
  // float 5.0 are refused. The name is listed beside each value because expires_in appears twice.
  const std::vector<std::pair<const char*, Json>> bad_members = {{"expires_in", "600"},
                                                                 {"expires_in", -1},
                                                                 {"interval", 5.0},
                                                                 {"device_code", 7},
                                                                 {"user_code", nullptr}};
  for (const auto& [name, value] : bad_members) {
    Json changed = good;
    changed[name] = value;
    EXPECT_FALSE(Grant::deserialize(changed)) << name << " " << value.dump();
  }
  Json missing = good;
  missing.erase("interval");
  EXPECT_FALSE(Grant::deserialize(missing));
  EXPECT_FALSE(Grant::deserialize("grant"));
}

// -- Scripted sign-in -----------------------------------------------------------------

// A runtime for sign-in: the grant, then token answers from a queue (pending when empty).
struct SignInRuntime {
  // Held by the handler while it picks an answer, and by push_token and the tests when they change
  // the grant, me or logout answers between requests.
  std::mutex mutex;
  Json grant = grant_json(good_grant());
  std::vector<Answer> token_answers;
  // By default a stored session is reported as dead, which lets begin_login go on to ask for a
  // code. Tests that need a live session replace this with a success.
  Answer me = Answer::error(401, "unauthorized");
  Answer logout = Answer::empty();
  // Runs for a token request after its answer has been picked and before it is sent. Tests use it
  // to move the clock or to hold a poll in flight.
  std::function<void(const Received&)> before_token;

  // The returned function keeps a pointer to this object, so the script must outlive the rig that
  // serves requests with it.
  ScriptedRuntime::Handler handler() {
    return [this](const Received& r) -> Answer {
      std::unique_lock lock(mutex);
      if (r.line() == "POST /v1/auth/device") return Answer::json(grant);
      if (r.line() == "GET /v1/me") return me;
      if (r.line() == "POST /local/v1/wake") return Answer::empty();
      if (r.line() == "DELETE /v1/auth/session") return logout;
      if (r.line() == "GET /local/v1/unread") return Answer::json({{"unread_count", 7}});
      if (r.line() == "POST /local/v1/sync") return Answer::json({{"synced_at", "now"}});
      if (r.line() == "POST /v1/auth/device/token") {
        // Copied under the lock, so a test may clear before_token while a poll is still held
        // inside the earlier hook.
        auto hook = before_token;
        Answer answer = Answer::error(400, "authorization_pending");
        if (!token_answers.empty()) {
          // The answer leaves the queue before the hook runs. A token pushed for a held poll
          // therefore belongs to that poll, and a later poll cannot take it.
          answer = token_answers.front();
          token_answers.erase(token_answers.begin());
        }
        // The hook may block on a gate. With the lock still held, no other request could be
        // answered meanwhile, and tests that start a new sign-in during a poll would hang.
        lock.unlock();
        if (hook) hook(r);
        return answer;
      }
      return Answer::error(404, "not_found");
    };
  }
  // Each pushed answer serves one token request, in the order pushed. Once the queue is empty,
  // polls get 400 authorization_pending again.
  void push_token(Answer answer) {
    std::lock_guard lock(mutex);
    token_answers.push_back(std::move(answer));
  }
};

class SignIn : public ::testing::Test {
 protected:
  void SetUp() override { rig_.runtime.set_handler(script_.handler()); }

  void begin() {
    // A failed ASSERT leaves this helper but not the calling test, which then runs on without a
    // challenge.
    auto begun = rig_.call(op("begin_login"));
    ASSERT_TRUE(begun) << outcome(begun);
  }
  // Moves past the interval and polls.
  ClientResult<Json> poll_after_interval() {
    // Exactly the interval of good_grant(). A poll is allowed once the full interval has passed,
    // so no extra margin is needed.
    rig_.clock.advance(5s);
    return rig_.call(op("poll_login"));
  }
  // Counts polls that reached the runtime, which separates a refusal made locally from one the
  // runtime sent.
  std::size_t token_calls() const { return rig_.runtime.count("POST /v1/auth/device/token"); }

  // Declared before rig_, so it is destroyed after it. The rig's handler points into this object.
  SignInRuntime script_;
  DesktopRig rig_;
};

TEST_F(SignIn, BeginAnswersTheCodeAndTheTiming) {
  auto begun = rig_.call(op("begin_login"));
  ASSERT_TRUE(begun) << outcome(begun);
  // Comparing the exact text also proves what is left out: neither the device code nor the address
  // reaches the caller.
  EXPECT_EQ(orvak::write_json(*begun), R"({"code":"ABCD-EF23","expires_in":600,"interval":5})");
  auto requests = rig_.runtime.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].line(), "POST /v1/auth/device");
  EXPECT_EQ(requests[0].body, "{}");
  // No session is stored, so the request carries no credentials, and no probe of GET /v1/me comes
  // before it.
  EXPECT_FALSE(requests[0].has("authorization"));
  EXPECT_FALSE(requests[0].has("idempotency-key"));
  EXPECT_FALSE(requests[0].has("x-orvak-local-read"));
}

TEST_F(SignIn, BeginProbesAStoredSession) {
  struct Case {
    Answer probe;
    std::string expected;
    bool asks_for_code;
  };
  // Of these probe results, just the 401 with code "unauthorized" leads to a new code. A live
  // session answers 409, and the other failures, including a 401 with a different code, are passed
  // on unchanged.
  const std::vector<Case> cases = {
      {Answer::json({{"ok", true}}), error_of(409, "session_changed"), false},
      {Answer::error(401, "unauthorized"), "ok", true},
      {Answer::error(401, "token_revoked"), error_of(401, "token_revoked"), false},
      {Answer::error(503, "daemon_unavailable"), error_of(503, "daemon_unavailable"), false},
  };
  // Stored once for all four cases. The later cases still probe with this token, which shows that
  // begin_login does not remove the session, whatever the probe says.
  rig_.store(kToken);
  for (const auto& c : cases) {
    {
      std::lock_guard lock(script_.mutex);
      script_.me = c.probe;
    }
    // Forgets the requests of the previous case, so requests[0] below is the probe of this one.
    rig_.runtime.clear();
    auto begun = rig_.call(op("begin_login"));
    EXPECT_EQ(begun ? "ok" : outcome(begun), c.expected);
    auto requests = rig_.runtime.requests();
    ASSERT_GE(requests.size(), 1u);
    EXPECT_EQ(requests[0].line(), "GET /v1/me");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer " + kToken);
    EXPECT_EQ(rig_.runtime.count("POST /v1/auth/device"), c.asks_for_code ? 1u : 0u);
  }
}

TEST_F(SignIn, BeginRefusesAGrantThatFailsItsChecks) {
  {
    std::lock_guard lock(script_.mutex);
    // This grant has the right shape but breaks a value rule, while the next one lacks members.
    // Both end in the same 502.
    script_.grant["user_code"] = "abcd-ef23";
  }
  EXPECT_EQ(outcome(rig_.call(op("begin_login"))), error_of(502, "invalid_response"));
  {
    std::lock_guard lock(script_.mutex);
    script_.grant = {{"device_code", "d"}};
  }
  EXPECT_EQ(outcome(rig_.call(op("begin_login"))), error_of(502, "invalid_response"));
  // No challenge was kept.
  rig_.clock.advance(10s);
  // The clock has moved past any interval, so a challenge that had been kept would have sent this
  // poll to the runtime instead of being refused here.
  EXPECT_EQ(outcome(rig_.call(op("poll_login"))), error_of(400, "invalid_device_code"));
  EXPECT_EQ(token_calls(), 0u);
}

// Each missing part is found before any request goes out. Opening and polling fail earlier still,
// on the absent challenge, so they answer invalid_device_code even though the store is missing
// too.
TEST(SignInWithoutParts, BeginNeedsAnApiBaseAndAStore) {
  DesktopRig no_base(DesktopRig::Options().without_api_base());
  EXPECT_EQ(outcome(no_base.call(op("begin_login"))), error_of(400, "invalid_config"));

  DesktopRig no_store(DesktopRig::Options().without_store());
  EXPECT_EQ(outcome(no_store.call(op("begin_login"))),
            error_of(500, "private_session_unavailable"));
  EXPECT_EQ(outcome(no_store.call(op("open_login"))), error_of(400, "invalid_device_code"));
  EXPECT_EQ(outcome(no_store.call(op("poll_login"))), error_of(400, "invalid_device_code"));
  EXPECT_EQ(outcome(no_store.call(op("logout", "r"))),
            error_of(500, "private_session_unavailable"));
  EXPECT_EQ(no_store.runtime.count(), 0u);
  EXPECT_TRUE(no_store.browser.opened().empty());
}

TEST_F(SignIn, PollWaitsForTheIntervalWithoutCallingTheRuntime) {
  begin();
  // The status tells who answered: 428 comes from the desktop itself while the interval runs, and
  // 400 with the same code comes from the runtime.
  EXPECT_EQ(outcome(rig_.call(op("poll_login"))), error_of(428, "authorization_pending"));
  rig_.clock.advance(4999ms);
  EXPECT_EQ(outcome(rig_.call(op("poll_login"))), error_of(428, "authorization_pending"));
  EXPECT_EQ(token_calls(), 0u);
  // 4999 ms plus 1 ms makes exactly 5 seconds, the first moment at which a poll goes out.
  rig_.clock.advance(1ms);
  EXPECT_EQ(outcome(rig_.call(op("poll_login"))), error_of(400, "authorization_pending"));
  EXPECT_EQ(token_calls(), 1u);
  auto requests = rig_.runtime.requests();
  const Received& poll = requests.back();
  EXPECT_EQ(poll.body, R"({"device_code":"dev-code-xyz"})");
  EXPECT_FALSE(poll.has("authorization"));
  // The next poll is allowed one interval after this one started, even after slow_down.
  EXPECT_EQ(outcome(rig_.call(op("poll_login"))), error_of(428, "authorization_pending"));
}

TEST(SignInSettle, FailedPollsKeepOrClearTheChallenge) {
  struct Case {
    const char* name;
    Answer answer;
    std::string expected;
    // Whether the challenge survives the failure. It does for authorization_pending, slow_down and
    // the two 503 answers, since the user may still approve the code. Every other failure in the
    // table ends the sign-in.
    bool kept;
  };
  const std::vector<Case> cases = {
      {"pending", Answer::error(400, "authorization_pending"),
       error_of(400, "authorization_pending"), true},
      {"slow down", Answer::error(400, "slow_down"), error_of(400, "slow_down"), true},
      {"runtime away", Answer::error(503, "daemon_unavailable"),
       error_of(503, "daemon_unavailable"), true},
      {"unconfirmed", Answer::error(503, "request_unconfirmed"),
       error_of(503, "request_unconfirmed"), true},
      {"time-out", Answer::silence(), error_of(503, "request_unconfirmed"), true},
      {"expired token", Answer::error(400, "expired_token"), error_of(400, "expired_token"), false},
      {"access denied", Answer::error(400, "access_denied"), error_of(400, "access_denied"), false},
      {"no code", Answer::error(500, ""), error_of(500, "request_failed"), false},
      {"other failure", Answer::error(500, "boom"), error_of(500, "boom"), false},
      {"token not a session", Answer::json({{"token", 1}}), error_of(502, "invalid_response"),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new script and rig for each case, because a kept challenge or leftover answer would change
    // the next one.
    SignInRuntime script;
    // Short time-outs so that a silent runtime ends the poll soon.
    DesktopRig rig(DesktopRig::Options().scale_timeouts(0.05));
    rig.runtime.set_handler(script.handler());
    ASSERT_TRUE(rig.call(op("begin_login")));
    // Pushed once, so the second poll of a kept challenge finds an empty queue and gets the
    // script's plain 400 authorization_pending.
    script.push_token(c.answer);
    rig.clock.advance(5s);
    EXPECT_EQ(outcome(rig.call(op("poll_login"))), c.expected);
    EXPECT_EQ(rig.runtime.count("POST /v1/auth/device/token"), 1u);

    // Before the interval: a kept challenge waits, a cleared one is gone.
    EXPECT_EQ(outcome(rig.call(op("poll_login"))), c.kept ? error_of(428, "authorization_pending")
                                                          : error_of(400, "invalid_device_code"));
    // After it: a kept challenge is not left polling, so the next poll goes out.
    rig.clock.advance(5s);
    // The 400 shows that the second poll really reached the runtime. A challenge still marked as
    // polling would have answered 428 however much time had passed.
    EXPECT_EQ(outcome(rig.call(op("poll_login"))), c.kept ? error_of(400, "authorization_pending")
                                                          : error_of(400, "invalid_device_code"));
    EXPECT_EQ(rig.runtime.count("POST /v1/auth/device/token"), c.kept ? 2u : 1u);
    EXPECT_FALSE(std::filesystem::exists(rig.session_file()));
  }
}

TEST_F(SignIn, ExpiredChallengeIsRefusedAndThenDropped) {
  begin();
  // Exactly expires_in seconds, so the last valid moment lies before this one. The interval has
  // passed as well, so the refusal is due to the expiry.
  rig_.clock.advance(600s);
  EXPECT_EQ(outcome(rig_.call(op("open_login"))), error_of(400, "invalid_device_code"));
  EXPECT_EQ(outcome(rig_.call(op("poll_login"))), error_of(400, "invalid_device_code"));
  EXPECT_EQ(token_calls(), 0u);
  EXPECT_TRUE(rig_.browser.opened().empty());
}

TEST_F(SignIn, PollThatOutlivesTheChallengeIsInvalid) {
  begin();
  // The poll starts at 5 seconds, when the challenge is valid, and its answer arrives at 605
  // seconds. Expiry has to be checked again after the runtime call, or this token would be stored.
  script_.before_token = [this](const Received&) { rig_.clock.advance(600s); };
  script_.push_token(Answer::json(token_json(kNewToken)));
  EXPECT_EQ(outcome(poll_after_interval()), error_of(400, "invalid_device_code"));
  EXPECT_FALSE(std::filesystem::exists(rig_.session_file()));
}

TEST_F(SignIn, SuccessfulPollStoresTheSessionAndWakesTheRuntime) {
  begin();
  script_.push_token(Answer::json(token_json(kNewToken)));
  auto polled = poll_after_interval();
  ASSERT_TRUE(polled) << outcome(polled);
  EXPECT_TRUE(polled->is_null());

  // Read back through the store, not from the poll's answer, which is null and carries no token.
  auto stored = rig_.sessions().read(kApiBase);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->token, kNewToken);
  EXPECT_EQ(rig_.temporary_files(), 0u);
  auto requests = rig_.runtime.requests();
  // The wake is the last request and already uses the new token, so it follows the token exchange
  // and belongs to the new session.
  EXPECT_EQ(requests.back().line(), "POST /local/v1/wake");
  EXPECT_EQ(requests.back().header("authorization"), "Bearer " + kNewToken);

  auto session = rig_.call(op("session"));
  ASSERT_TRUE(session);
  // The revision is derived from the API base and the stored session, so it can be computed here
  // and compared with what the page is told.
  EXPECT_EQ((*session)["revision"], revision_for(kApiBase, *stored));

  // The stored sign-in cannot be cancelled; a new sign-in clears it.
  EXPECT_EQ(outcome(rig_.call(op("cancel_login"))), error_of(409, "session_changed"));
  EXPECT_EQ(outcome(rig_.call(op("poll_login"))), error_of(400, "invalid_device_code"));
  {
    std::lock_guard lock(script_.mutex);
    // The default 401 would let begin_login start a new challenge. A live answer makes it stop
    // with 409 instead.
    script_.me = Answer::json({{"ok", true}});
  }
  // Although this begin is refused, it has already cleared the record of the completed sign-in.
  // That is why the cancel after it succeeds where the earlier one got 409.
  EXPECT_EQ(outcome(rig_.call(op("begin_login"))), error_of(409, "session_changed"));
  EXPECT_EQ(outcome(rig_.call(op("cancel_login"))), "ok null");
}

TEST_F(SignIn, FailedWakeDoesNotFailTheSignIn) {
  begin();
  script_.push_token(Answer::json(token_json(kNewToken)));
  // Wraps the script's handler and replaces just the wake answer, so the grant and token steps
  // behave as usual.
  rig_.runtime.set_handler([inner = script_.handler()](const Received& r) {
    if (r.line() == "POST /local/v1/wake") return Answer::error(503, "daemon_unavailable");
    return inner(r);
  });
  EXPECT_EQ(outcome(poll_after_interval()), "ok null");
  EXPECT_TRUE(rig_.sessions().read(kApiBase));
}

TEST(SignInDurability, AStoredSessionIsASuccessEvenIfFlushingItsDirectoryFails) {
  SignInRuntime script;
  int syncs = 0;
  DesktopRig rig(DesktopRig::Options{}.sync_directories(
      [&syncs](const std::filesystem::path& dir) -> orvak::IoResult<orvak::Unit> {
        ++syncs;
        return orvak::err(orvak::IoError::from_errno(EIO, "sync " + dir.string()));
      }));
  rig.runtime.set_handler(script.handler());
  ASSERT_TRUE(rig.call(op("begin_login")));
  script.push_token(Answer::json(token_json(kNewToken)));
  rig.clock.advance(5s);
  ::testing::internal::CaptureStderr();
  auto polled = rig.call(op("poll_login"));
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome(polled), "ok null");
  EXPECT_EQ(syncs, 1);
  auto stored = rig.sessions().read(kApiBase);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->token, kNewToken);
  EXPECT_EQ(rig.runtime.count("POST /local/v1/wake"), 1u);
  // The failed flush is reported on stderr with the file's path. The token must not appear in that
  // message, as the next check shows.
  EXPECT_NE(said.find(rig.session_file().string()), std::string::npos) << said;
  EXPECT_EQ(said.find(kNewToken), std::string::npos) << said;
  // The page enters the workspace at once, not at its next check.
  auto session = rig.call(op("session"));
  ASSERT_TRUE(session) << outcome(session);
  EXPECT_EQ((*session)["revision"], revision_for(kApiBase, *stored));
}

TEST_F(SignIn, TokenThatIsNotALiveHumanSessionWritesNothing) {
  // Every answer here arrives as a success, so it is the content that is refused: wrong kind of
  // token, past expiry, bad characters, missing expiry, or no object at all.
  const std::vector<std::pair<const char*, Answer>> cases = {
      {"agent token", Answer::json(token_json("oag1_agent-token"))},
      {"expired", Answer::json(token_json(kNewToken, "2001-01-01T00:00:00Z"))},
      {"bad bytes", Answer::json(token_json("ohu1_a.b"))},
      {"no expiry", Answer::json({{"token", kNewToken}})},
      {"not an object", Answer::json("token")},
  };
  for (const auto& [name, answer] : cases) {
    SCOPED_TRACE(name);
    // Needed in each round, because a refused token clears the challenge. The last check of the
    // round proves that it did.
    begin();
    script_.push_token(answer);
    EXPECT_EQ(outcome(poll_after_interval()), error_of(502, "invalid_response"));
    EXPECT_FALSE(std::filesystem::exists(rig_.session_file()));
    EXPECT_EQ(rig_.temporary_files(), 0u);
    EXPECT_EQ(outcome(poll_after_interval()), error_of(400, "invalid_device_code"));
  }
  EXPECT_EQ(rig_.runtime.count("POST /local/v1/wake"), 0u);
}

TEST_F(SignIn, StoreChangedSinceBeginIsRefused) {
  begin();
  // Changes the store between begin and poll. The poll compares the store with what begin saw and
  // refuses before asking for a token, so the approved code is not spent and the session stored
  // meanwhile stays.
  rig_.store(kToken);
  EXPECT_EQ(outcome(poll_after_interval()), error_of(409, "session_changed"));
  EXPECT_EQ(token_calls(), 0u);
  EXPECT_EQ(outcome(poll_after_interval()), error_of(400, "invalid_device_code"));
  EXPECT_EQ(rig_.sessions().read(kApiBase)->token, kToken);
}

TEST_F(SignIn, ExpiredStoredSessionIsReplacedOverItsOwnState) {
  rig_.store_raw(kToken, {1'000'000, 0});
  begin();  // an expired session is no live session: no probe
  EXPECT_EQ(rig_.runtime.count("GET /v1/me"), 0u);
  // The store still holds the same expired session that begin saw, so the change check passes and
  // the new session may replace it.
  script_.push_token(Answer::json(token_json(kNewToken)));
  EXPECT_EQ(outcome(poll_after_interval()), "ok null");
  EXPECT_EQ(rig_.sessions().read(kApiBase)->token, kNewToken);
}

TEST_F(SignIn, OpenLoginOpensTheParsedAddress) {
  {
    std::lock_guard lock(script_.mutex);
    // Parsing lowers the case of the scheme and host, drops the default port 443 and resolves
    // /x/../activate to /activate. The browser must get that parsed form, not the text as sent.
    script_.grant["verification_uri"] = "HTTPS://Login.EXAMPLE.com:443/x/../activate";
  }
  EXPECT_EQ(outcome(rig_.call(op("open_login"))), error_of(400, "invalid_device_code"));
  begin();
  EXPECT_EQ(outcome(rig_.call(op("open_login"))), "ok null");
  auto opened = rig_.browser.opened();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].back(), "https://login.example.com/activate");

  // The browser now reports failure, which becomes a 503 for the caller. The challenge is kept, so
  // the user can try again.
  rig_.browser.set_status(1);
  EXPECT_EQ(outcome(rig_.call(op("open_login"))), error_of(503, "browser_unavailable"));
  // Opening changes nothing in the slot.
  EXPECT_EQ(outcome(rig_.call(op("poll_login"))), error_of(428, "authorization_pending"));
}

TEST_F(SignIn, CancelDropsTheChallenge) {
  // Cancelling with no challenge is a success too, so a caller need not know whether a sign-in is
  // under way.
  EXPECT_EQ(outcome(rig_.call(op("cancel_login"))), "ok null");
  begin();
  EXPECT_EQ(outcome(rig_.call(op("cancel_login"))), "ok null");
  rig_.clock.advance(5s);
  EXPECT_EQ(outcome(rig_.call(op("poll_login"))), error_of(400, "invalid_device_code"));
  EXPECT_EQ(outcome(rig_.call(op("open_login"))), error_of(400, "invalid_device_code"));
  EXPECT_EQ(token_calls(), 0u);
}

// -- Concurrent sign-in work ------------------------------------------------------------

// Runs one request on its own thread.
class Pending {
 public:
  // The thread starts here and keeps a reference to the rig, so the rig must outlive this object.
  // The request is moved into the thread's own copy.
  Pending(DesktopRig& rig, Json request)
      : thread_([this, &rig, request = std::move(request)] {
          auto result = rig.call(request);
          std::lock_guard lock(mutex_);
          result_.emplace(std::move(result));
          done_ = true;
        }) {}
  ~Pending() {
    // Waits for the request when get() was not called, since destroying a joinable std::thread
    // ends the program.
    if (thread_.joinable()) thread_.join();
  }
  bool done() const {
    std::lock_guard lock(mutex_);
    return done_;
  }
  std::string get() {
    // May be called once for each object, because joining a thread twice throws. After the join
    // the result is read without the lock, as no other thread can write it any more.
    thread_.join();
    return outcome(*result_);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<ClientResult<Json>> result_;
  bool done_ = false;
  // Must stay the last member. Members are initialized in declaration order, and the thread uses
  // the mutex, the result and the flag as soon as it starts.
  std::thread thread_;
};

TEST_F(SignIn, LateBeginAnswerNeverReplacesANewerChallenge) {
  Gate first_arrived, release_first;
  std::atomic<int> device_calls{0};
  Grant second = good_grant();
  second.device_code = "second-code";
  second.user_code = "WXYZ-2345";
  second.verification_uri = "https://second.example.com/activate";
  rig_.runtime.set_handler([&, inner = script_.handler()](const Received& r) {
    if (r.line() == "POST /v1/auth/device") {
      // The first device request is held at the gate, and later ones get the second grant at once.
      // This makes the older begin finish after the newer one.
      if (device_calls++ == 0) {
        first_arrived.open();
        release_first.wait();
        return Answer::json(grant_json(good_grant()));
      }
      return Answer::json(grant_json(second));
    }
    return inner(r);
  });
  rig_.runtime.clear();
  Pending first(rig_, op("begin_login"));
  // Without this wait the two begins could reach the runtime in either order, and the wrong one
  // might be held.
  ASSERT_TRUE(first_arrived.wait());
  auto newer = rig_.call(op("begin_login"));
  ASSERT_TRUE(newer) << outcome(newer);
  EXPECT_EQ((*newer)["code"], "WXYZ-2345");
  release_first.open();
  // The late answer carries a valid grant, but its begin has been overtaken, so it is refused and
  // not put in place of the newer challenge.
  EXPECT_EQ(first.get(), error_of(400, "invalid_device_code"));

  EXPECT_EQ(outcome(rig_.call(op("open_login"))), "ok null");
  EXPECT_EQ(rig_.browser.opened().back().back(), "https://second.example.com/activate");
  rig_.clock.advance(5s);
  EXPECT_EQ(outcome(rig_.call(op("poll_login"))), error_of(400, "authorization_pending"));
  // The device code sent shows which challenge was kept: opening used the second address, and
  // polling uses the second code.
  EXPECT_EQ(rig_.runtime.requests().back().body, R"({"device_code":"second-code"})");
}

TEST_F(SignIn, SecondPollWhileOneIsInFlightIsPending) {
  begin();
  Gate arrived, release;
  script_.before_token = [&](const Received&) {
    arrived.open();
    release.wait();
  };
  rig_.clock.advance(5s);
  Pending first(rig_, op("poll_login"));
  // The second poll must start after the first one has reached the runtime, or it might itself
  // become the one in flight.
  ASSERT_TRUE(arrived.wait());
  rig_.clock.advance(60s);  // well past the interval: only the flight blocks it
  EXPECT_EQ(outcome(rig_.call(op("poll_login"))), error_of(428, "authorization_pending"));
  EXPECT_EQ(token_calls(), 1u);
  release.open();
  EXPECT_EQ(first.get(), error_of(400, "authorization_pending"));
}

TEST_F(SignIn, TokenArrivingAfterANewBeginIsNotStored) {
  begin();
  Gate arrived, release;
  script_.before_token = [&](const Received&) {
    arrived.open();
    release.wait();
  };
  script_.push_token(Answer::json(token_json(kNewToken)));
  rig_.clock.advance(5s);
  Pending poll(rig_, op("poll_login"));
  ASSERT_TRUE(arrived.wait());
  // The held poll runs its own copy of the hook, so clearing this leaves it waiting but lets the
  // final poll pass without stopping at the gate.
  script_.before_token = nullptr;
  auto newer = rig_.call(op("begin_login"));
  ASSERT_TRUE(newer) << outcome(newer);
  release.open();
  // The token belongs to a challenge that has since been replaced. It is thrown away before any
  // file is written, temporary or final.
  EXPECT_EQ(poll.get(), error_of(400, "invalid_device_code"));
  EXPECT_FALSE(std::filesystem::exists(rig_.session_file()));
  EXPECT_EQ(rig_.temporary_files(), 0u);
  // The newer challenge is intact and not polling.
  rig_.clock.advance(5s);
  // The 400 comes from the runtime, so the old poll's end neither cleared the newer challenge nor
  // left it marked as polling.
  EXPECT_EQ(outcome(rig_.call(op("poll_login"))), error_of(400, "authorization_pending"));
}

TEST(SignInConcurrency, CancelBeforeTheTokenArrivesLeavesNoFile) {
  SignInRuntime script;
  DesktopRig rig;
  rig.runtime.set_handler(script.handler());
  ASSERT_TRUE(rig.call(op("begin_login")));
  Gate arrived, release;
  script.before_token = [&](const Received&) {
    arrived.open();
    release.wait();
  };
  script.push_token(Answer::json(token_json(kNewToken)));
  rig.clock.advance(5s);
  Pending poll(rig, op("poll_login"));
  ASSERT_TRUE(arrived.wait());
  // The cancel does not wait for the runtime call: it drops the challenge at once, and the poll
  // finds it gone when its token arrives.
  EXPECT_EQ(outcome(rig.call(op("cancel_login"))), "ok null");
  release.open();
  EXPECT_EQ(poll.get(), error_of(400, "invalid_device_code"));
  EXPECT_FALSE(std::filesystem::exists(rig.session_file()));
  EXPECT_EQ(rig.temporary_files(), 0u);
  EXPECT_EQ(rig.runtime.count("POST /local/v1/wake"), 0u);
  EXPECT_EQ(outcome(rig.call(op("cancel_login"))), "ok null");
}

TEST(SignInConcurrency, CancelDuringTheCommitWaitsAndFindsTheSessionStored) {
  Gate reached, resume;
  SignInRuntime script;
  // The commit stops in this callback, after the token has been accepted. That holds open the
  // short span in which a cancel comes too late to prevent the sign-in.
  DesktopRig rig(DesktopRig::Options().pause_commit([&] {
    reached.open();
    resume.wait();
  }));
  rig.runtime.set_handler(script.handler());
  ASSERT_TRUE(rig.call(op("begin_login")));
  script.push_token(Answer::json(token_json(kNewToken)));
  rig.clock.advance(5s);
  Pending poll(rig, op("poll_login"));
  ASSERT_TRUE(reached.wait());
  // The write is accepted but its file not yet in place.
  EXPECT_FALSE(std::filesystem::exists(rig.session_file()));

  std::atomic<bool> cancelled{false};
  // Filled by the cancel thread and read after the join, which is what makes the plain optional
  // usable here. The atomic flag is for the look taken while that thread still runs.
  std::optional<ClientResult<orvak::Unit>> cancel_result;
  std::thread cancel([&] {
    cancel_result.emplace(rig.desktop->try_cancel_login());
    cancelled = true;
  });
  // Only a chance for the cancel to run ahead: with the login lock held it cannot.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(cancelled.load());
  resume.open();
  cancel.join();
  EXPECT_EQ(poll.get(), "ok null");
  ASSERT_TRUE(cancel_result);
  // The cancel waited for the commit and then found the session stored, so it reports 409 and
  // leaves the file. Succeeding here would tell the user that no sign-in had happened.
  ASSERT_FALSE(*cancel_result);
  EXPECT_EQ(cancel_result->error(), (ClientError{409, "session_changed"}));
  EXPECT_TRUE(std::filesystem::exists(rig.session_file()));
  EXPECT_EQ(rig.sessions().read(kApiBase)->token, kNewToken);
}

TEST(SignInConcurrency, BeginDuringTheCommitWaitsForIt) {
  Gate reached, resume;
  SignInRuntime script;
  DesktopRig rig(DesktopRig::Options().pause_commit([&] {
    reached.open();
    resume.wait();
  }));
  rig.runtime.set_handler(script.handler());
  ASSERT_TRUE(rig.call(op("begin_login")));
  script.push_token(Answer::json(token_json(kNewToken)));
  rig.clock.advance(5s);
  Pending poll(rig, op("poll_login"));
  ASSERT_TRUE(reached.wait());
  // A new sign-in needs the login lock at once; it waits for the commit to settle.
  Pending begin(rig, op("begin_login"));
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(begin.done());
  // The waiting begin has not sent its probe yet, so the answer to that probe can still be changed
  // below, before the commit resumes.
  EXPECT_EQ(rig.runtime.count("GET /v1/me"), 0u);
  {
    std::lock_guard lock(script.mutex);
    script.me = Answer::json({{"ok", true}});
  }
  resume.open();
  EXPECT_EQ(poll.get(), "ok null");
  // It then finds the new session alive.
  EXPECT_EQ(begin.get(), error_of(409, "session_changed"));
}

TEST(SignInConcurrency, DroppedPollLeavesNoChallengePolling) {
  SignInRuntime script;
  DesktopRig rig;
  rig.runtime.set_handler(script.handler());
  ASSERT_TRUE(rig.call(op("begin_login")));
  Gate arrived;
  // The runtime never answers this poll, so its task is still suspended when the context is
  // stopped.
  script.push_token(Answer::silence());
  script.before_token = [&](const Received&) { arrived.open(); };
  rig.clock.advance(5s);
  {
    // The task of the poll goes away while its runtime call is out, as when the run
    // time shuts down.
    boost::asio::io_context context;
    auto decoded = bridge::Request::deserialize(op("poll_login"));
    ASSERT_TRUE(decoded);
    auto poll = [&rig,
                 request = std::move(decoded).value()]() mutable -> boost::asio::awaitable<void> {
      (void)co_await rig.desktop->handle(std::move(request));
    };
    boost::asio::co_spawn(context, std::move(poll), boost::asio::detached);
    // Runs the poll on a thread of its own, so the test can stop the context once the request has
    // arrived.
    std::thread runner([&] { context.run(); });
    ASSERT_TRUE(arrived.wait());
    context.stop();
    // The runner must have left run() before the context goes away at the end of this block.
    // Destroying the context then destroys the suspended poll, which never resumes to tidy up in
    // the normal way.
    runner.join();
  }
  script.before_token = nullptr;
  rig.clock.advance(5s);
  // A poll mark left behind by the destroyed task would block the challenge with 428. The
  // runtime's 400 shows that the mark was released along with the task.
  EXPECT_EQ(outcome(rig.call(op("poll_login"))), error_of(400, "authorization_pending"));
}

// -- Sign-out ---------------------------------------------------------------------------

class SignOut : public ::testing::Test {
 protected:
  void SetUp() override { rig_.runtime.set_handler(script_.handler()); }
  void answer_logout(Answer answer) {
    std::lock_guard lock(script_.mutex);
    script_.logout = std::move(answer);
  }
  // Reads the unread count of the stored session into the cache.
  void prime_unread(const std::string& revision) {
    // The scripted runtime reports 7 unread. Checking the cached value first gives the later
    // checks for 0 a real change to detect.
    ASSERT_TRUE(rig_.call(op("unread", revision)));
    ASSERT_EQ(rig_.desktop->unread(), 7u);
  }
  // Returns the flag as JSON text, or the error when the session call fails, so that a failed call
  // shows up in the comparison and cannot pass for "false".
  std::string signing_out() {
    auto session = rig_.call(op("session"));
    return session ? (*session)["signing_out"].dump() : outcome(session);
  }

  SignInRuntime script_;
  DesktopRig rig_;
};

TEST_F(SignOut, ConfirmedDeletesTheSessionAndClearsState) {
  std::string r = rig_.store(kToken);
  prime_unread(r);
  // Drops the request made by prime_unread, so the sign-out's single request can be counted.
  rig_.runtime.clear();
  EXPECT_EQ(outcome(rig_.call(op("logout", r))), "ok null");
  auto requests = rig_.runtime.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].line(), "DELETE /v1/auth/session");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + kToken);
  EXPECT_EQ(requests[0].header("x-orvak-expect-actor"), "human");
  EXPECT_FALSE(std::filesystem::exists(rig_.session_file()));
  EXPECT_EQ(signing_out(), "false");
  // The cache went with the session: the same session stored again shows nothing.
  EXPECT_EQ(rig_.store(kToken), r);
  EXPECT_EQ(rig_.desktop->unread(), 0u);
}

TEST_F(SignOut, UnconfirmedKeepsTheMarkUntilARetrySucceeds) {
  struct Case {
    const char* name;
    Answer answer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no actor confirmation",
       [] {
         // A success answer without the actor confirmation. It is not taken as proof of sign-out,
         // so the session file and the mark both stay.
         Answer a = Answer::empty();
         a.actor = false;
         return a;
       }(),
       error_of(502, "actor_mismatch")},
      {"runtime away", Answer::error(503, "daemon_unavailable"),
       error_of(503, "daemon_unavailable")},
      {"other refusal", Answer::error(500, "boom"), error_of(500, "boom")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string r = rig_.store(kToken);
    prime_unread(r);
    answer_logout(c.answer);
    EXPECT_EQ(outcome(rig_.call(op("logout", r))), c.expected);
    EXPECT_TRUE(std::filesystem::exists(rig_.session_file()));
    EXPECT_EQ(signing_out(), "true");
    // The cached count goes even though the sign-out failed, so the user no longer sees data of a
    // session being signed out.
    EXPECT_EQ(rig_.desktop->unread(), 0u);
    rig_.runtime.clear();
    // While the revision is marked, these operations are refused before any request goes out, as
    // the count of 0 after the loop confirms.
    for (const char* name : {"sync", "account", "unread", "dms"})
      EXPECT_EQ(outcome(rig_.call(op(name, r))), error_of(409, "logout_unconfirmed")) << name;
    EXPECT_EQ(rig_.runtime.count(), 0u);

    // A repeated logout is the way out of the marked state. It also lets the next case start
    // unmarked, since storing kToken again yields the same revision.
    answer_logout(Answer::empty());
    EXPECT_EQ(outcome(rig_.call(op("logout", r))), "ok null");
    EXPECT_EQ(signing_out(), "false");
    EXPECT_FALSE(std::filesystem::exists(rig_.session_file()));
  }
}

TEST_F(SignOut, UnauthorizedCountsAsDone) {
  std::string r = rig_.store(kToken);
  // A 401 means that the runtime no longer accepts this session, so nothing is left to revoke and
  // the local file is deleted as after a confirmed sign-out.
  answer_logout(Answer::error(401, "unauthorized"));
  EXPECT_EQ(outcome(rig_.call(op("logout", r))), "ok null");
  EXPECT_FALSE(std::filesystem::exists(rig_.session_file()));
  EXPECT_EQ(signing_out(), "false");
}

TEST_F(SignOut, AnotherStoredRevisionIsNotSignedOut) {
  std::string stored = rig_.store(kToken);
  // Long enough to stand for a revision, but different from the stored one.
  std::string other(64, 'a');
  EXPECT_EQ(outcome(rig_.call(op("logout", other))), error_of(401, "session_changed"));
  EXPECT_EQ(rig_.runtime.count(), 0u);
  EXPECT_EQ(signing_out(), "false");
  // The refused logout must not have marked the stored session: it still works, while the other
  // revision is refused for every use tried here.
  EXPECT_TRUE(rig_.call(op("sync", stored)));
  EXPECT_EQ(outcome(rig_.call(op("sync", other))), error_of(401, "session_changed"));
}

TEST_F(SignOut, NothingOrAnExpiredSessionStoredIsDoneAtOnce) {
  std::string r = rig_.store(kToken);
  prime_unread(r);
  rig_.forget_stored();
  EXPECT_EQ(outcome(rig_.call(op("logout", r))), "ok null");
  // A stored session whose expiry has passed is treated like an empty store: there is nothing
  // worth revoking, so no DELETE is sent.
  rig_.store_raw(kToken, {1'000'000, 0});
  EXPECT_EQ(outcome(rig_.call(op("logout", r))), "ok null");
  EXPECT_EQ(rig_.runtime.count("DELETE /v1/auth/session"), 0u);
  // The cache was emptied whatever revision it held.
  EXPECT_EQ(rig_.store(kToken), r);
  EXPECT_EQ(rig_.desktop->unread(), 0u);
  EXPECT_EQ(signing_out(), "false");
}

TEST_F(SignOut, MarkedRevisionNoLongerStoredStillAnswersUnconfirmed) {
  std::string r = rig_.store(kToken);
  answer_logout(Answer::error(503, "daemon_unavailable"));
  ASSERT_FALSE(rig_.call(op("logout", r)));
  rig_.forget_stored();
  // The mark is checked before the store. The marked revision keeps its 409 after its file is
  // gone, while a revision that was never marked gets the ordinary 401.
  EXPECT_EQ(outcome(rig_.call(op("sync", r))), error_of(409, "logout_unconfirmed"));
  EXPECT_EQ(outcome(rig_.call(op("sync", std::string(64, 'b')))), error_of(401, "session_changed"));
  EXPECT_EQ(signing_out(), "false");  // nothing stored
}

TEST_F(SignOut, ClearsACompletedSignIn) {
  ASSERT_TRUE(rig_.call(op("begin_login")));
  script_.push_token(Answer::json(token_json(kNewToken)));
  rig_.clock.advance(5s);
  ASSERT_EQ(outcome(rig_.call(op("poll_login"))), "ok null");
  std::string r = revision_for(kApiBase, *rig_.sessions().read(kApiBase));
  // Shows that the completed sign-in is still recorded. The same call succeeds after the logout,
  // so it is the logout that cleared the record.
  EXPECT_EQ(outcome(rig_.call(op("cancel_login"))), error_of(409, "session_changed"));
  EXPECT_EQ(outcome(rig_.call(op("logout", r))), "ok null");
  EXPECT_EQ(outcome(rig_.call(op("cancel_login"))), "ok null");
}

}  // namespace
}  // namespace tolvi::testing
