// The client's environment snapshot, the session revision and the scoped client's
// before-and-after check, against a real session store and a scripted runtime.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.hpp"
#include "client_support.hpp"
#include "fake_runtime.hpp"
#include "orvak/time.hpp"

namespace tolvi {
namespace {

using orvak::Json;
using orvak::Session;
using testing::describe;
using testing::FakeRuntime;
using testing::marked;
using testing::raw_response;
using testing::Reply;
using testing::run_to_end;
using testing::Script;
using testing::TempDir;

constexpr std::string_view kBase = "https://api.example";

// A negative count gives a session already expired. The fraction of the current second is replaced
// by `nanos`, so with the default an expiry 3600 seconds ahead falls on a whole second, up to one
// second short of a full hour.
Session session_expiring_in(std::string token, std::int64_t seconds, std::uint32_t nanos = 0) {
  orvak::UtcTime at = orvak::now_utc();
  at.seconds += seconds;
  at.nanos = nanos;
  return Session{std::move(token), at};
}

// Writes the same form as the error branch of describe(), so both can be compared directly: 404
// and not_found give `error 404 "not_found"`.
std::string error_text(int status, std::string_view code) {
  return "error " + std::to_string(status) + " \"" + std::string(code) + "\"";
}

// Drops the value of a success and gives just "ok", so it serves results whose value has no text
// form. That word can never equal an error_text(), which makes an unexpected success show up as a
// mismatch.
template <class T>
std::string error_of(const ClientResult<T>& result) {
  return result ? "ok" : error_text(result.error().status, result.error().code);
}

// ---------------------------------------------------------------------------------

TEST(ClientErrorForm, JsonTextAndFailureAfterSending) {
  EXPECT_EQ(orvak::write_json(ClientError::make(503, "daemon_unavailable").serialize()),
            R"({"code":"daemon_unavailable","status":503})");
  EXPECT_EQ(client::io_error("GET"), ClientError::make(503, "daemon_unavailable"));
  EXPECT_EQ(client::io_error("HEAD"), ClientError::make(503, "daemon_unavailable"));
  // The comparison is case-sensitive: "get" and "head" are not taken for the reading methods. For
  // anything but GET and HEAD a broken exchange may already have had its effect, so it is reported
  // as unconfirmed instead of unavailable.
  for (const char* method : {"POST", "DELETE", "PATCH", "get", "head"})
    EXPECT_EQ(client::io_error(method), ClientError::make(503, "request_unconfirmed")) << method;
}

TEST(SessionRevision, HashesBaseTokenAndExpiryText) {
  // Fixed digests pin the exact text that is hashed. The other tests compare revision_for() with
  // itself and would still pass if that text changed its form. Here the expiry carries a quarter
  // of a second; the second digest below is for the same moment without a fraction.
  auto expiry = orvak::utc_from_civil(2030, 1, 31, 8, 5, 9, 250'000'000);
  ASSERT_TRUE(expiry);
  EXPECT_EQ(revision_for(kBase, Session{"ohu1_abcdef", *expiry}),
            "7cd33f04315739b410607cf33a5eef1fcc9d69ec0b351c8c3849490830389706");
  auto whole = orvak::utc_from_civil(2030, 1, 31, 8, 5, 9);
  EXPECT_EQ(revision_for(kBase, Session{"ohu1_abcdef", *whole}),
            "ef4ebd92c8d677aa3a93e6589168d288ae60db3297b755453301329867af81c2");
}

TEST(SessionRevision, EveryPartCounts) {
  auto base_time = *orvak::utc_from_civil(2030, 1, 31, 8, 5, 9, 1);
  auto one_ns_later = base_time;
  one_ns_later.nanos += 1;
  Session session{"ohu1_abcdef", base_time};
  std::string revision = revision_for(kBase, session);
  EXPECT_EQ(revision, revision_for(kBase, Session{"ohu1_abcdef", base_time}));
  EXPECT_NE(revision, revision_for(kBase, Session{"ohu1_abcdef", one_ns_later}));
  EXPECT_NE(revision, revision_for(kBase, Session{"ohu1_abcdeg", base_time}));
  EXPECT_NE(revision, revision_for("https://api.example/x", session));
  // The separators keep "base + token" splits apart.
  EXPECT_NE(revision_for("https://a", Session{"bc", base_time}),
            revision_for("https://ab", Session{"c", base_time}));
}

// ---------------------------------------------------------------------------------
// The environment snapshot.

struct Store {
  TempDir home;
  // Both paths lie below the temporary home but are not created here, so a test can tell whether
  // the client made the store directory. Token and agent_only stay unset for the tests to fill in.
  orvak::Environment env() const {
    orvak::Environment e;
    e.config_dir = (home.path() / "config").native();
    e.daemon_state_dir = (home.path() / "state").native();
    e.api_url = std::string(kBase);
    return e;
  }
};

TEST(ClientEnvironment, StoreIsUsedUnlessAgentOnlyOrToken) {
  Store store;
  struct Case {
    const char* name;
    std::optional<std::string> token;
    std::optional<std::string> agent_only;
    bool has_store;
  };
  // The two settings treat an empty value differently: an empty token is no token and the store
  // stays, while agent_only counts as soon as it is set, even to "" or "0". Either one alone is
  // enough to leave the client without a store.
  Case cases[] = {
      {"neither", std::nullopt, std::nullopt, true},
      {"empty token counts as unset", "", std::nullopt, true},
      {"token", "oag1_x", std::nullopt, false},
      {"agent only, empty", std::nullopt, "", false},
      {"agent only with a value", std::nullopt, "0", false},
      {"both", "oag1_x", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = store.env();
    env.token = c.token;
    env.agent_only = c.agent_only;
    Client client = Client::make(env);
    EXPECT_EQ(client.sessions() != nullptr, c.has_store);
    if (c.has_store) {
      EXPECT_EQ(client.sessions()->dir(), store.home.path() / "config");
    }
    // The API base and the state directory do not depend on the store, so they are expected in all
    // the cases, including those where sessions() is null.
    EXPECT_EQ(client.api_base(), std::optional<std::string>("https://api.example"));
    EXPECT_EQ(client.state_dir(), std::optional(store.home.path() / "state"));
  }
}

TEST(ClientEnvironment, AgentOnlyRefusesHumanSessions) {
  Store store;
  auto env = store.env();
  env.agent_only = "";
  Client client = Client::make(env);
  auto session = session_expiring_in("ohu1_abcdef", 3600);
  // Saving is refused as forbidden, with 403, while the two reads below report an unusable store,
  // with 500. The difference lets a caller tell "not allowed here" from "cannot be read".
  EXPECT_EQ(error_of(client.save_login(session, std::nullopt, [] { return true; })),
            error_text(403, "human_login_unavailable"));
  EXPECT_EQ(error_of(client.session_revision()), error_text(500, "private_session_unavailable"));
  EXPECT_EQ(error_of(client.inspect_session(kBase)),
            error_text(500, "private_session_unavailable"));
  // revision() has no room for an error and folds it into "no revision"; session_revision() above
  // keeps the two apart. The right revision for the session does not help scoped() either, as
  // there is no store to check it against.
  EXPECT_EQ(client.revision(), std::nullopt);
  EXPECT_FALSE(client.scoped(revision_for(kBase, session)).has_value());
  // The refusal comes before anything touches the disk: not even the store directory is made.
  EXPECT_FALSE(std::filesystem::exists(store.home.path() / "config"));
}

TEST(ClientEnvironment, MissingApiBase) {
  Store store;
  auto session = session_expiring_in("ohu1_abcdef", 3600);
  // The first round leaves agent_only unset, so there is a store; the second sets it to an empty
  // value, which removes the store. Only save_login() answers differently between the two.
  for (std::optional<std::string> agent_only :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(agent_only ? "without a store" : "with a store");
    auto env = store.env();
    env.api_url = "";  // set but empty: refused, no fallback to the built-in base
    env.agent_only = agent_only;
    Client client = Client::make(env);
    EXPECT_EQ(client.api_base(), std::nullopt);
    EXPECT_EQ(error_of(client.base()), error_text(400, "invalid_config"));
    EXPECT_EQ(error_of(client.session_revision()), error_text(400, "invalid_config"));
    EXPECT_EQ(client.revision(), std::nullopt);
    EXPECT_FALSE(client.scoped("x").has_value());
    // Without a store the refusal of a login comes first.
    EXPECT_EQ(error_of(client.save_login(session, std::nullopt, [] { return true; })),
              agent_only ? error_text(403, "human_login_unavailable")
                         : error_text(400, "invalid_config"));
    Call c;
    c.method = "GET";
    c.path = "/v1/x";
    // Client::transfer checks the state directory, the method and the path before the base. The
    // call therefore has to be well formed and the state directory set for this error to be the
    // one that comes out.
    EXPECT_EQ(describe(testing::call(client, c)), error_text(400, "invalid_config"));
  }
}

TEST(ClientEnvironment, DefaultsFollowHome) {
  TempDir home;
  orvak::Environment env;
  env.home = home.path().native();
  env.daemon_state_dir = "";  // empty counts as unset
  Client client = Client::make(env);
  // The default state directory is the "runtime" folder inside the default store directory, so
  // both follow from the home alone.
  EXPECT_EQ(client.state_dir(),
            std::optional(home.path() / "Library/Application Support/orvak" / "runtime"));
  ASSERT_TRUE(client.sessions());
  EXPECT_EQ(client.sessions()->dir(), home.path() / "Library/Application Support/orvak");
  EXPECT_TRUE(client.api_base().has_value());

  // Without a home neither default path can be formed. Client::make still returns a client, one
  // with no store and no state directory.
  Client homeless = Client::make(orvak::Environment{});
  EXPECT_EQ(homeless.state_dir(), std::nullopt);
  EXPECT_EQ(homeless.sessions(), nullptr);
  Call c;
  c.method = "GET";
  c.path = "/v1/x";
  // The absent state directory is the first thing Client::transfer looks at, so the call ends as
  // offline before its method or path is examined.
  EXPECT_EQ(describe(testing::call(homeless, c)), error_text(503, "daemon_unavailable"));
}

// One leftover file serves both halves, so their order matters: the client without a store must be
// made first and leave the file, since the client with the store deletes it.
TEST(ClientEnvironment, StartRemovesWhatACrashedSignInLeftInTheStore) {
  Store store;
  const auto dir = store.home.path() / "config";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const auto leftover = dir / ".tmpA1b2C3";
  {
    std::ofstream out(leftover);
    out << Session{"ohu1_leftover", orvak::now_utc()}.serialize();
  }
  ASSERT_EQ(::chmod(leftover.c_str(), 0600), 0);
  // Left long ago: a fresh one may still be being written.
  timespec times[2] = {};
  ::clock_gettime(CLOCK_REALTIME, &times[1]);
  // Twice the stale age puts the file well past the limit, whatever small delay the test adds. The
  // second entry is the modification time; the access time is then set to the same moment.
  times[1].tv_sec -= 2 * orvak::kStaleTemporaryAge.count();
  times[0] = times[1];
  ASSERT_EQ(::utimensat(AT_FDCWD, leftover.c_str(), times, 0), 0);
  auto env = store.env();
  env.agent_only = "";  // a program without the store leaves it alone
  // The client is discarded at once: the clean-up is expected from make() itself, not from a later
  // use of the store.
  Client::make(env);
  EXPECT_TRUE(std::filesystem::exists(leftover));
  Client::make(store.env());
  EXPECT_FALSE(std::filesystem::exists(leftover));
}

// Every way the store can be unusable is one 500 for the page and one line, naming the
// file and the fault, on standard error.
TEST(ClientStoreReports, OneLinePerProblemNamingTheFileNeverTheToken) {
  TempDir home;
  const auto dir = home.path() / "store";
  // The test keeps its own handle on the store given to the client, so sessions->path(kBase) names
  // the very file the client reads.
  auto sessions = std::make_shared<const orvak::Sessions>(dir);
  Client client = Client::from_parts(home.path() / "state", std::string(kBase), sessions);
  const auto file = sessions->path(kBase);
  const Session stored = session_expiring_in("ohu1_SECRETvalue", 3600);
  // A real sign-in creates the directory and the record with the permissions the store demands;
  // the cases then spoil one thing at a time.
  ASSERT_TRUE(client.save_login(stored, std::nullopt, [] { return true; }).value());

  struct Case {
    const char* label;
    mode_t mode;
    std::string bytes;
    std::string fault;
  };
  // The first case keeps valid bytes and changes only the mode. The damaged record breaks off
  // inside the token, so a report quoting what it could not parse would give the token away. The
  // last is 8193 bytes, one more than 8 KiB.
  const Case cases[] = {
      {"group bits", 0640, stored.serialize(), "file is not private"},
      {"damaged", 0600, "{\"token\":\"ohu1_SECRETvalue", "invalid session record"},
      {"too large", 0600, std::string(8193, ' '), "file exceeds size limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    {
      std::ofstream out(file, std::ios::trunc | std::ios::binary);
      out << c.bytes;
    }
    // Set after the write because truncating an existing file keeps its old mode: the bytes go in
    // while the file is still private, and the mode of the case applies from here.
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(error_of(client.session_revision()), error_text(500, "private_session_unavailable"));
    EXPECT_EQ(error_of(client.inspect_session(kBase)),
              error_text(500, "private_session_unavailable"));
    std::string said = ::testing::internal::GetCapturedStderr();
    // Two failing calls were made, yet one line is expected: the same fault met again by another
    // method is not repeated.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find(file.string()), std::string::npos) << said;
    EXPECT_NE(said.find(c.fault), std::string::npos) << said;
    // Looks for the middle of the token, so a report that shortened or cut the token would be
    // caught too.
    EXPECT_EQ(said.find("SECRET"), std::string::npos) << said;

    // Mended before the next fault.
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    {
      std::ofstream out(file, std::ios::trunc | std::ios::binary);
      out << stored.serialize();
    }
    // A successful read shows that the record is good again, so the next case starts with only its
    // own fault.
    ASSERT_TRUE(client.session_revision());
  }

  // A store directory that is not private, on the way into a sign-in.
  ASSERT_EQ(::chmod(dir.c_str(), 0750), 0);
  ::testing::internal::CaptureStderr();
  // Here the line must name the directory instead of the file: its group bits alone are enough to
  // refuse the sign-in, although the record inside is valid and private.
  EXPECT_EQ(error_of(client.save_login(stored, std::nullopt, [] { return true; })),
            error_text(500, "private_session_unavailable"));
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find(dir.string() + ": state directory is not private"), std::string::npos)
      << said;
}

// A record that reads but whose session does not count is no session for the page, and
// one line on standard error says why, once while it stays so.
TEST(ClientStoreReports, AnInvalidOrExpiredSessionIsNoneAndSaidOnce) {
  TempDir home;
  auto sessions = std::make_shared<const orvak::Sessions>(home.path() / "store");
  Client client = Client::from_parts(home.path() / "state", std::string(kBase), sessions);
  const auto file = sessions->path(kBase);
  const Session stored = session_expiring_in("ohu1_SECRETvalue", 3600);
  ASSERT_TRUE(client.save_login(stored, std::nullopt, [] { return true; }).value());
  struct Case {
    const char* label;
    Session session;
  };
  // All four serialize to well-formed records and fail only as sessions: one expired a minute ago,
  // one starts with the wrong prefix, one has a space in the token, and one token is 211
  // characters long.
  const Case cases[] = {
      {"expired", session_expiring_in("ohu1_SECRETvalue", -60)},
      {"another prefix", session_expiring_in("xxxx_SECRETvalue", 3600)},
      {"a byte outside the token's", session_expiring_in("ohu1_SECRET value", 3600)},
      {"too long", session_expiring_in("ohu1_SECRET" + std::string(200, 'a'), 3600)},
  };
  // Writes past save_login() straight into the file it created. Truncating keeps the mode 0600, so
  // the privacy check passes and the session itself is what gets judged.
  auto write = [&](const Session& session) {
    std::ofstream out(file, std::ios::trunc | std::ios::binary);
    out << session.serialize();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write(c.session);
    ::testing::internal::CaptureStderr();
    for (int check = 0; check < 3; ++check) {
      auto revision = client.session_revision();
      ASSERT_TRUE(revision) << error_of(revision);
      // A success that holds nothing, unlike the damaged records of the test above, which are
      // errors: the page may treat this as being signed out.
      EXPECT_EQ(*revision, std::nullopt);
    }
    std::string said = ::testing::internal::GetCapturedStderr();
    // Comparing the whole output proves that three checks gave one line and that the token is not
    // in it. The text is the same for all the cases, so seeing it again in the next round shows
    // that the valid session in between cleared the memory of having said it.
    EXPECT_EQ(said,
              "tolvi: session store: " + file.string() + ": invalid or expired Human session\n");

    // A valid session again says nothing; the next fault is said anew.
    write(stored);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(client.session_revision().value());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

// ---------------------------------------------------------------------------------
// Sessions through the client.

class ScopedClientTest : public ::testing::Test {
 protected:
  ScopedClientTest()
      : client_(Client::from_parts(fake_.state_dir(), std::string(kBase),
                                   std::make_shared<const orvak::Sessions>(store_.path() / "s"))) {}

  // Fails both on an error and on a success holding false. The assertion leaves only this helper,
  // not the test that called it.
  void save(const Session& session) {
    auto saved = client_.save_login(session, std::nullopt, [] { return true; });
    ASSERT_TRUE(saved && *saved) << error_of(saved);
  }

  // On failure it records the fault and returns an empty string instead of reading an empty
  // optional. scoped() refuses the empty string, so the ASSERT_TRUE(scoped) that follows in the
  // tests stops them.
  std::string current_revision() {
    auto revision = client_.session_revision();
    EXPECT_TRUE(revision && revision->has_value()) << error_of(revision);
    return revision && *revision ? **revision : std::string();
  }

  ClientResult<Json> request(const ScopedClient& scoped, std::string path) {
    return run_to_end(scoped.request("GET", std::move(path), std::nullopt, false));
  }

  // The order of these members matters: the client is built from the runtime's state directory and
  // the store's path, so both must exist first, and they are destroyed after it.
  FakeRuntime fake_;
  TempDir store_;
  Client client_;
};

TEST_F(ScopedClientTest, SessionRevisionFollowsTheStore) {
  // Nothing has been saved yet, and that is a success without a revision, not an error.
  auto none = client_.session_revision();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);

  // The five nanoseconds must survive being written and read back: had the record lost the
  // fraction, the revision read from the store would differ from the one computed from `session`.
  Session session = session_expiring_in("ohu1_abcdef", 3600, 5);
  save(session);
  EXPECT_EQ(current_revision(), revision_for(kBase, session));
  EXPECT_EQ(client_.revision(), std::optional(revision_for(kBase, session)));

  // Rewritten with the same token and expiry: the same revision.
  save(session);
  EXPECT_EQ(current_revision(), revision_for(kBase, session));

  // An expired record still exists but is no session.
  Session expired = session_expiring_in("ohu1_abcdef", -10);
  auto path = client_.sessions()->path(kBase);
  {
    std::ofstream out(path, std::ios::trunc);
    out << expired.serialize();
  }
  ::chmod(path.c_str(), 0600);
  auto after = client_.session_revision();
  ASSERT_TRUE(after) << error_of(after);
  EXPECT_EQ(*after, std::nullopt);
  // Even the exact revision of the stored record opens no scope once the session has expired.
  EXPECT_FALSE(client_.scoped(revision_for(kBase, expired)).has_value());

  // A store that is not private is an error, not "no session".
  ::chmod(client_.sessions()->dir().c_str(), 0755);
  EXPECT_EQ(error_of(client_.session_revision()), error_text(500, "private_session_unavailable"));
  EXPECT_EQ(client_.revision(), std::nullopt);
}

// The parse of the record is reused while its bytes stay the same; every read still
// checks the file, and any other bytes are parsed anew.
TEST_F(ScopedClientTest, EveryReadFollowsTheFileAsItIsNow) {
  // The two differ in their expiry only, so a reader that compared just the token would not notice
  // the change from one to the other.
  Session first = session_expiring_in("ohu1_abcdef", 3600, 5);
  Session later = session_expiring_in("ohu1_abcdef", 7200, 5);
  const auto path = client_.sessions()->path(kBase);
  // The unnamed stream is destroyed at the end of its statement, so the bytes are flushed and the
  // file closed before the mode changes and the client reads it.
  auto put = [&](const std::string& bytes, mode_t mode) {
    std::ofstream(path, std::ios::trunc | std::ios::binary) << bytes;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  };
  const std::optional<std::string> none;
  struct Step {
    const char* name;
    std::function<void()> change;
    std::optional<std::string> expected;
  };
  // The steps run on one file, each from the state the previous one left. The first record returns
  // after an unreadable one to show that a failed parse does not stick. Opening the file to others
  // changes no byte, so it catches a reuse of the parse that skips the file check.
  Step steps[] = {
      {"first record", [&] { save(first); }, revision_for(kBase, first)},
      {"unchanged", [] {}, revision_for(kBase, first)},
      {"another expiry", [&] { put(later.serialize(), 0600); }, revision_for(kBase, later)},
      {"not a record", [&] { put("{\"token\":", 0600); }, none},
      {"first record again", [&] { put(first.serialize(), 0600); }, revision_for(kBase, first)},
      {"same bytes, readable by others", [&] { ASSERT_EQ(::chmod(path.c_str(), 0644), 0); }, none},
      {"private again", [&] { ASSERT_EQ(::chmod(path.c_str(), 0600), 0); },
       revision_for(kBase, first)},
      {"expired", [&] { put(session_expiring_in("ohu1_abcdef", -10).serialize(), 0600); }, none},
      {"removed", [&] { ASSERT_EQ(::unlink(path.c_str()), 0); }, none},
  };
  for (auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    EXPECT_EQ(client_.revision(), step.expected);
    auto scoped = client_.scoped(revision_for(kBase, first));
    // A scope for the first record is due only while that record is the valid one. At "another
    // expiry" the client does have a revision, but the later one, so the scope is refused.
    EXPECT_EQ(scoped.has_value(), step.expected == revision_for(kBase, first));
    if (scoped) {
      EXPECT_EQ(scoped->token(), "ohu1_abcdef");
    }
  }
}

TEST_F(ScopedClientTest, ScopedNeedsTheExactRevision) {
  Session session = session_expiring_in("ohu1_abcdef", 3600);
  // Knowing the right revision is not enough: the session must be in the store.
  EXPECT_FALSE(client_.scoped(revision_for(kBase, session)).has_value());
  save(session);
  std::string revision = revision_for(kBase, session);
  std::string upper = revision;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A revision made of digits alone would have no upper-case form, and the check below would then
  // fail for the wrong reason.
  ASSERT_NE(upper, revision);
  EXPECT_FALSE(client_.scoped(upper).has_value());
  EXPECT_FALSE(client_.scoped("").has_value());
  // One character too many: a match on the beginning is not accepted.
  EXPECT_FALSE(client_.scoped(revision + "0").has_value());
  auto scoped = client_.scoped(revision);
  ASSERT_TRUE(scoped);
  EXPECT_EQ(scoped->revision(), revision);
  EXPECT_EQ(scoped->token(), "ohu1_abcdef");
}

TEST_F(ScopedClientTest, CallsCarryTheSessionToken) {
  Session session = session_expiring_in("ohu1_abcdef", 3600);
  save(session);
  auto scoped = client_.scoped(current_revision());
  ASSERT_TRUE(scoped);

  EXPECT_EQ(describe(request(*scoped, "/v1/me")), R"(ok {"ok":true})");
  // The runtime numbers its connections from zero and these calls use one each, so 0 is this
  // request and 1 the posted message.
  auto first = fake_.finished(0).request;
  EXPECT_TRUE(first.starts_with("GET /v1/me HTTP/1.1\r\n"));
  // One search string covers both headers, so it also fixes their order and that nothing stands
  // between them.
  EXPECT_NE(first.find("\r\nAuthorization: Bearer ohu1_abcdef\r\nx-orvak-expect-actor: human\r\n"),
            std::string::npos);
  EXPECT_EQ(first.find("idempotency-key"), std::string::npos);

  auto posted =
      run_to_end(scoped->send_message_with_key("/v1/rooms/1/messages", Json{{"t", 1}}, "k-9"));
  EXPECT_EQ(describe(posted), R"(ok {"ok":true})");
  auto second = fake_.finished(1).request;
  EXPECT_TRUE(second.starts_with("POST /v1/rooms/1/messages HTTP/1.1\r\n"));
  EXPECT_NE(second.find("\r\nidempotency-key: k-9\r\n"), std::string::npos);
  // The message goes out with its key but without the local-read header.
  EXPECT_EQ(second.find("x-orvak-local-read"), std::string::npos);

  // A runtime error reaches the caller unchanged while the session stays.
  Script not_found;
  not_found.response =
      Reply::send(raw_response(404, marked({{"x-orvak-error-code", "not_found"}}), ""));
  fake_.push(not_found);
  EXPECT_EQ(describe(request(*scoped, "/v1/missing")), error_text(404, "not_found"));
}

TEST_F(ScopedClientTest, SessionChangedBeforeTheCallSendsNothing) {
  save(session_expiring_in("ohu1_abcdef", 3600));
  auto scoped = client_.scoped(current_revision());
  ASSERT_TRUE(scoped);
  // The token stays the same and only the expiry moves. The scope still holds the revision of the
  // old record, so it no longer matches.
  save(session_expiring_in("ohu1_abcdef", 7200));
  EXPECT_EQ(describe(request(*scoped, "/v1/me")), error_text(401, "session_changed"));
  // The session is compared before a connection is opened; the runtime never hears of the call.
  EXPECT_EQ(fake_.connections(), 0u);
}

TEST_F(ScopedClientTest, SessionChangedDuringTheCallDropsTheResult) {
  Session session = session_expiring_in("ohu1_abcdef", 3600);
  save(session);
  auto scoped = client_.scoped(current_revision());
  ASSERT_TRUE(scoped);
  auto sessions = client_.sessions();

  struct Case {
    const char* name;
    std::function<void()> change;
    Reply response;
    std::string expected;
  };
  // The cases build on each other: the store keeps what the previous one saved, and the sign-out
  // names "ohu1_other" because the third case stored it. The third also shows that a changed
  // session outranks the runtime's own error: the caller sees session_changed, not boom.
  Case cases[] = {
      {"rewritten with the same token and expiry", [&] { save(session); },
       Reply::send(raw_response(200, marked({{"x-orvak-actor", "human"}}), "1")), "ok 1"},
      {"another expiry while the runtime answers 200",
       [&] {
         // One nanosecond more is enough to give another revision.
         save(Session{session.token, {session.expires_at.seconds, session.expires_at.nanos + 1}});
       },
       Reply::send(raw_response(200, marked({{"x-orvak-actor", "human"}}), "1")),
       error_text(401, "session_changed")},
      {"another token while the runtime answers an error",
       [&] { save(session_expiring_in("ohu1_other", 3600)); },
       Reply::send(raw_response(500, marked({{"x-orvak-error-code", "boom"}}), "")),
       error_text(401, "session_changed")},
      {"signed out while the runtime answers 204",
       [&] { ASSERT_TRUE(sessions->forget(kBase, "ohu1_other")); },
       Reply::send(raw_response(204, marked({{"x-orvak-actor", "human"}}), "")),
       error_text(401, "session_changed")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Read anew for each case, as the one before may have changed the session. A scope from the
    // old revision would be refused before sending, and the change during the call would never be
    // reached.
    std::string revision = client_.revision().value_or("");
    auto scoped_now = client_.scoped(revision);
    ASSERT_TRUE(scoped_now);
    Script script;
    // The change happens once the request has arrived and before the answer goes out, so the check
    // before the call still passes and only the one after it can notice.
    script.on_request = [&](const std::string&) { c.change(); };
    script.response = c.response;
    fake_.push(script);
    EXPECT_EQ(describe(request(*scoped_now, "/v1/me")), c.expected);
  }
}

// A session file that has not changed for a while is checked by its status alone; every
// change that a read would see, and every loss of privacy, still ends the scope.
TEST(SettledSessionFile, EveryChangeIsStillSeen) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    std::function<void(const fs::path& file, const fs::path& dir)> change;
    std::string expected;
  };
  // Truncating keeps the same file and its mode, so a rewrite in place differs from the old state
  // by content and times alone.
  auto rewrite = [](const fs::path& file, const Session& session) {
    std::ofstream out(file, std::ios::trunc);
    out << session.serialize();
  };
  const Session stored = session_expiring_in("ohu1_abcdef", 3600);
  // Its token is as long as the stored one, 11 characters, and both expiries are whole seconds, so
  // the record has the same size and the size cannot give the change away.
  const Session other = session_expiring_in("ohu1_uvwxyz", 3600);
  const Case cases[] = {
      {"untouched", [](const fs::path&, const fs::path&) {}, R"(ok {"ok":true})"},
      {"rewritten in place, same size",
       [&](const fs::path& file, const fs::path&) { rewrite(file, other); },
       error_text(401, "session_changed")},
      {"replaced by a rename",
       [&](const fs::path& file, const fs::path& dir) {
         // The new file is made private before it takes the old one's place, so the replacement
         // itself is what must be noticed, not a wrong mode.
         rewrite(dir / "next", other);
         ::chmod((dir / "next").c_str(), 0600);
         fs::rename(dir / "next", file);
       },
       error_text(401, "session_changed")},
      {"file opened to others",
       [](const fs::path& file, const fs::path&) { ::chmod(file.c_str(), 0644); },
       error_text(401, "session_changed")},
      {"directory opened to others",
       [](const fs::path&, const fs::path& dir) { ::chmod(dir.c_str(), 0755); },
       error_text(401, "session_changed")},
      {"a second link",
       [](const fs::path& file, const fs::path& dir) { fs::create_hard_link(file, dir / "link"); },
       error_text(401, "session_changed")},
      {"a symbolic link to the same bytes",
       [](const fs::path& file, const fs::path& dir) {
         // The link leads to the very same file, with its bytes and mode unchanged; only what
         // stands at the expected path is different.
         fs::rename(file, dir / "moved");
         fs::create_symlink(dir / "moved", file);
       },
       error_text(401, "session_changed")},
  };
  FakeRuntime fake;
  // Held by pointer because a TempDir can be neither copied nor moved, which a growing vector
  // would need. A store for each case keeps one change from spoiling the next.
  std::vector<std::unique_ptr<TempDir>> stores;
  std::vector<Client> clients;
  // All seven stores are filled before the single wait below; waiting in each case would take 7
  // times 4.5 seconds.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    stores.push_back(std::make_unique<TempDir>());
    clients.push_back(
        Client::from_parts(fake.state_dir(), std::string(kBase),
                           std::make_shared<const orvak::Sessions>(stores.back()->path() / "s")));
    auto saved = clients.back().save_login(stored, std::nullopt, [] { return true; });
    ASSERT_TRUE(saved && *saved) << error_of(saved);
  }
  // Until the files' time stamps lie safely in the past, every check reads the file.
  std::this_thread::sleep_for(std::chrono::milliseconds(4500));

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Client& client = clients[i];
    // The first check reads the file and notes its status; the scope is then checked by
    // status alone.
    ASSERT_EQ(client.revision(), std::optional(revision_for(kBase, stored)));
    auto scoped = client.scoped(revision_for(kBase, stored));
    ASSERT_TRUE(scoped);
    // The runtime is shared by all the cases, so its count includes earlier connections and only
    // the difference says something. It is taken before the change, with the scope already open.
    const std::size_t connections = fake.connections();
    cases[i].change(client.sessions()->path(kBase), client.sessions()->dir());
    EXPECT_EQ(describe(run_to_end(scoped->request("GET", "/v1/me", std::nullopt, false))),
              cases[i].expected);
    // The untouched session must reach the runtime, so the count is compared only where a change
    // was made.
    if (cases[i].expected != R"(ok {"ok":true})") {
      EXPECT_EQ(fake.connections(), connections) << "sent for a changed session";
    }
  }
}

}  // namespace
}  // namespace tolvi
