/*
 * Checks the session record format and the store that keeps sessions by base, both through the
 * store's calls and by looking at the files left behind. Next to a session file the store uses a
 * generation counter and a lock file. The tests follow a revision through its life: absent with a
 * generation, present with a hash of the file's bytes, then absent with a higher generation after
 * a forget. Many of them plant files with chosen bytes, modes or links and compare the error with
 * what remains on disk. The last group imitates crashed writers and failing directory flushes.
 */
#include "orvak/sessions.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scratch_dir.hpp"

namespace {

using orvak::IoKind;
using orvak::IoResult;
using orvak::Session;
using orvak::SessionRevision;
using orvak::Sessions;
using orvak::UtcTime;
using orvak_test::mode_of;
using orvak_test::read_file;
using orvak_test::ScratchDir;
using orvak_test::write_file;
namespace fs = std::filesystem;

constexpr std::string_view kBase = "https://api.example";

// An hour ahead, so that a session built from it does not expire during the test.
UtcTime later() {
  return {orvak::now_utc().seconds + 3600, 0};
}

Session human(std::string token = "ohu1_abc-DEF_123") {
  return {std::move(token), later()};
}

std::string generation_bytes(std::uint64_t g) {
  std::string out;
  // Lowest byte first: 5 becomes the byte 05 followed by seven zero bytes.
  for (int i = 0; i < 8; ++i) out += static_cast<char>((g >> (8 * i)) & 0xFF);
  return out;
}

std::vector<std::string> temp_files(const fs::path& dir) {
  std::vector<std::string> out;
  // A missing directory gives an empty list, where the iterator would throw.
  if (!fs::exists(dir)) return out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (name.rfind(".tmp", 0) == 0) out.push_back(name);
  }
  return out;
}

// ---- The record ----

TEST(SessionRecord, Serialize) {
  struct Case {
    Session session;
    const char* text;
  };
  const auto at = [](std::uint32_t nanos) {
    return *orvak::utc_from_civil(2030, 1, 2, 3, 4, 5, nanos);
  };
  // The fraction is printed in groups of three digits and left out when zero: 500000000
  // nanoseconds give .500, 1000 give .000001 and 1 gives .000000001. The last case needs escapes
  // for a quote, a backslash and a newline.
  const Case cases[] = {
      {{"ohu1_abc", at(0)}, "{\"token\":\"ohu1_abc\",\"expires_at\":\"2030-01-02T03:04:05Z\"}\n"},
      {{"ohu1_abc", at(500000000)},
       "{\"token\":\"ohu1_abc\",\"expires_at\":\"2030-01-02T03:04:05.500Z\"}\n"},
      {{"ohu1_abc", at(1000)},
       "{\"token\":\"ohu1_abc\",\"expires_at\":\"2030-01-02T03:04:05.000001Z\"}\n"},
      {{"ohu1_abc", at(1)},
       "{\"token\":\"ohu1_abc\",\"expires_at\":\"2030-01-02T03:04:05.000000001Z\"}\n"},
      {{"a\"b\\c\n", at(0)},
       "{\"token\":\"a\\\"b\\\\c\\n\",\"expires_at\":\"2030-01-02T03:04:05Z\"}\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.session.serialize(), c.text);
    // The text must also read back to an equal session, so no nanosecond is lost on the way.
    auto back = Session::deserialize(c.session.serialize());
    ASSERT_TRUE(back.ok()) << c.text;
    EXPECT_EQ(*back, c.session);
  }
}

TEST(SessionRecord, Deserialize) {
  const UtcTime noon = *orvak::utc_from_civil(2030, 5, 6, 12, 0, 0);
  // 12:00 at an offset of +02:00 is 10:00 in UTC, which the second case expects.
  const UtcTime ten = *orvak::utc_from_civil(2030, 5, 6, 10, 0, 0);
  struct Case {
    const char* text;
    // Empty when the text must be refused.
    std::optional<Session> want;
  };
  // Member order, unknown members and surrounding whitespace do not matter, and an array of
  // exactly two strings is accepted too. The token "t" passes because parsing does not check the
  // token's form. Repeated members, wrong types and anything after the value are refused.
  const Case cases[] = {
      {R"({"token":"ohu1_a","expires_at":"2030-05-06T12:00:00Z"})", Session{"ohu1_a", noon}},
      {R"({"expires_at":"2030-05-06T12:00:00+02:00","token":"ohu1_a"})", Session{"ohu1_a", ten}},
      {" \n{\"token\":\"t\",\"expires_at\":\"2030-05-06T12:00:00Z\",\"extra\":[1,{}]}\n\t",
       Session{"t", noon}},
      {R"(["ohu1_a","2030-05-06T12:00:00Z"])", Session{"ohu1_a", noon}},
      // Refused.
      {R"({"token":"ohu1_a","token":"ohu1_b","expires_at":"2030-05-06T12:00:00Z"})", {}},
      {R"({"token":"ohu1_a","expires_at":"2030-05-06T12:00:00Z","expires_at":"2031-05-06T12:00:00Z"})",
       {}},
      {R"({"token":"ohu1_a"})", {}},
      {R"({"expires_at":"2030-05-06T12:00:00Z"})", {}},
      {R"({"token":5,"expires_at":"2030-05-06T12:00:00Z"})", {}},
      {R"({"token":"ohu1_a","expires_at":1900000000})", {}},
      {R"({"token":"ohu1_a","expires_at":"2030-05-06 12:00"})", {}},
      {R"({"token":"ohu1_a","expires_at":"2030-05-06T12:00:00Z"} {})", {}},
      {R"(["ohu1_a"])", {}},
      {R"(["ohu1_a","2030-05-06T12:00:00Z",1])", {}},
      {R"("ohu1_a")", {}},
      {"null", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    auto got = Session::deserialize(c.text);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      EXPECT_FALSE(got.ok()) << c.text;
    }
  }
}

TEST(SessionRecord, FromParsedValue) {
  auto got = Session::from_json(
      orvak::Json{{"token", "ohu1_x"}, {"expires_at", "2030-05-06T12:00:00Z"}, {"other", true}});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->token, "ohu1_x");
  // An empty object lacks both required members.
  EXPECT_FALSE(Session::from_json(orvak::Json::object()).ok());
}

TEST(SessionRecord, Validity) {
  struct Case {
    std::string token;
    bool well_formed;
  };
  // The prefix takes five bytes, so 123 more reach the limit of 128 and 124 exceed it. At least
  // one character must follow the prefix; the cases accept letters, digits, hyphen and underscore
  // there, and refuse a dot, a space and bytes outside ASCII.
  const Case cases[] = {
      {"ohu1_a", true},
      {"ohu1_abc-DEF_123", true},
      {"ohu1_" + std::string(123, 'z'), true},   // 128 bytes
      {"ohu1_" + std::string(124, 'z'), false},  // 129 bytes
      {"ohu1_", false},
      {"oag1_abc", false},
      {"OHU1_abc", false},
      {"ohu1_a.b", false},
      {"ohu1_a b", false},
      {"ohu1_caf\xC3\xA9", false},
      {"", false},
  };
  // Five nanoseconds leave room for a step in either direction without leaving the second.
  const UtcTime now{2000000000, 5};
  for (const auto& c : cases) {
    EXPECT_EQ(Session::token_well_formed(c.token), c.well_formed) << c.token;
    // The expiry is a minute ahead of now, so only the token's form can decide the result.
    EXPECT_EQ((Session{c.token, {now.seconds + 60, 0}}.valid(now)), c.well_formed) << c.token;
  }
  // An expiry equal to the current instant is already past.
  EXPECT_FALSE((Session{"ohu1_a", now}.valid(now)));
  // With equal seconds a single nanosecond decides.
  EXPECT_TRUE((Session{"ohu1_a", {now.seconds, now.nanos + 1}}.valid(now)));
  EXPECT_FALSE((Session{"ohu1_a", {now.seconds, now.nanos - 1}}.valid(now)));
}

TEST(SessionRevisionTest, Equality) {
  orvak::Sha256 a{};
  orvak::Sha256 b{};
  // Only the last byte differs from a, so a comparison that stopped early would take the two for
  // equal.
  b[31] = 1;
  EXPECT_EQ(SessionRevision::absent(3), SessionRevision::absent(3));
  EXPECT_NE(SessionRevision::absent(3), SessionRevision::absent(4));
  // Whether a session exists is part of the comparison, not just the number or hash that goes with
  // it.
  EXPECT_NE(SessionRevision::absent(0), SessionRevision::present(a));
  EXPECT_EQ(SessionRevision::present(b), SessionRevision::present(b));
  EXPECT_NE(SessionRevision::present(a), SessionRevision::present(b));
}

// ---- Locations ----

TEST(SessionsLocation, CurrentAndPath) {
  orvak::Environment env;
  // With neither a home nor a configuration directory there is no place for a store.
  EXPECT_FALSE(Sessions::current(env).has_value());
  env.home = "/h";
  EXPECT_EQ(Sessions::current(env)->dir(), fs::path("/h/Library/Application Support/orvak"));
  // An empty setting counts as unset and falls back to the home directory. A non-empty one is used
  // as it stands, with nothing appended.
  env.config_dir = "";
  EXPECT_EQ(Sessions::current(env)->dir(), fs::path("/h/Library/Application Support/orvak"));
  env.config_dir = "/c";
  EXPECT_EQ(Sessions::current(env)->dir(), fs::path("/c"));

  Sessions store("/c");
  // The name holds the SHA-256 of the base in hexadecimal, here the well-known digest of "abc", so
  // slashes or colons in a base do not reach the file system.
  EXPECT_EQ(store.path("abc"),
            fs::path("/c/session-"
                     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.json"));
}

// ---- The store ----

class SessionStore : public ::testing::Test {
 protected:
  // Members are initialized in the order they are declared, and the later ones are built from
  // those above, so the order must stay. None of them creates the store directory; a test calls
  // make_store for that or lets a write do it.
  ScratchDir scratch;
  fs::path dir = scratch / "store";
  Sessions store{dir};
  fs::path file = store.path(kBase);
  fs::path generation = fs::path(file).replace_extension(".generation");
  fs::path lock_file = fs::path(file).replace_extension(".lock");

  void make_store() {
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    // The umask can take bits away from what mkdir asks for; chmod sets exactly 0700.
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
  }

  // Writes and requires success at both levels: no error, and a result of true, since false means
  // that nothing was replaced. Without an expected revision the write is unconditional. A failed
  // ASSERT leaves only this helper, not the test that called it.
  void write(const Session& s, std::optional<SessionRevision> expected = std::nullopt) {
    auto r = store.write_session(kBase, s, expected, [] { return true; });
    ASSERT_TRUE(r.ok()) << r.error().message;
    ASSERT_TRUE(*r);
  }

  void expect_error(const orvak::IoError& e, IoKind kind, const std::string& message) {
    EXPECT_EQ(e.kind, kind) << e.message;
    EXPECT_EQ(e.message, message);
  }
};

TEST_F(SessionStore, NoStoreDirectory) {
  EXPECT_FALSE(store.read(kBase).has_value());
  auto inspection = store.inspect(kBase);
  ASSERT_TRUE(inspection.ok());
  // Generation 0 stands for a base without a generation file.
  EXPECT_EQ(inspection->revision, SessionRevision::absent(0));
  EXPECT_FALSE(inspection->session.has_value());
  EXPECT_EQ(store.revision(kBase).value(), SessionRevision::absent(0));
  // Forgetting where there is no store succeeds, and like the reads above it must not create the
  // directory.
  EXPECT_TRUE(store.forget(kBase, "ohu1_abc").ok());
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(SessionStore, WriteCreatesMissingDirectoriesPrivately) {
  ::umask(022);
  // With a umask of 022, plain creation would leave directories and files readable by others, so
  // the modes below must come from the store itself.
  Sessions nested(scratch / "a" / "b" / "store");
  Session s = human();
  // An empty callback is accepted and counts as consent.
  ASSERT_TRUE(nested.write_session(kBase, s, SessionRevision::absent(0), {}).value());
  EXPECT_EQ(mode_of(scratch / "a"), 0700u);
  EXPECT_EQ(mode_of(nested.dir()), 0700u);
  EXPECT_EQ(mode_of(nested.path(kBase)), 0600u);
  EXPECT_EQ(read_file(nested.path(kBase)), s.serialize());
  EXPECT_EQ(nested.read(kBase), std::optional<Session>(s));
  auto inspection = nested.inspect(kBase);
  ASSERT_TRUE(inspection.ok());
  // The hash covers the file's exact bytes, including the final newline.
  EXPECT_EQ(inspection->revision, SessionRevision::present(orvak::sha256(s.serialize())));
  EXPECT_EQ(inspection->session, std::optional<Session>(s));
}

TEST_F(SessionStore, GenerationRisesOnForget) {
  make_store();
  // A generation without a session file is the state that a forget leaves behind.
  write_file(generation, generation_bytes(5));
  EXPECT_EQ(store.revision(kBase).value(), SessionRevision::absent(5));
  EXPECT_EQ(store.inspect(kBase)->revision, SessionRevision::absent(5));

  Session s = human();
  write(s, SessionRevision::absent(5));
  EXPECT_EQ(store.revision(kBase).value(),
            SessionRevision::present(orvak::sha256(read_file(file))));
  ASSERT_TRUE(store.forget(kBase, s.token).ok());

  EXPECT_FALSE(fs::exists(file));
  // The forget raises 5 to 6. A writer that still holds absent(5) from before the session existed
  // can therefore no longer match, although the session is missing again.
  EXPECT_EQ(read_file(generation), generation_bytes(6));
  EXPECT_EQ(mode_of(generation), 0600u);
  EXPECT_EQ(store.revision(kBase).value(), SessionRevision::absent(6));
  EXPECT_TRUE(temp_files(dir).empty());
}

TEST_F(SessionStore, GenerationExhausted) {
  make_store();
  write_file(generation, generation_bytes(UINT64_MAX));
  EXPECT_EQ(store.revision(kBase).value(), SessionRevision::absent(UINT64_MAX));
  Session s = human();
  // This write names no revision, so the full counter does not get in its way.
  write(s);
  // One more step would wrap the counter to 0 and make old revisions match again, so the forget is
  // refused and both files stay as they were.
  auto r = store.forget(kBase, s.token);
  ASSERT_FALSE(r.ok());
  expect_error(r.error(), IoKind::other, "session generation exhausted");
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(read_file(generation), generation_bytes(UINT64_MAX));
}

TEST_F(SessionStore, MalformedGeneration) {
  make_store();
  struct Case {
    std::size_t size;
    const char* message;
  };
  // A generation is exactly eight bytes. Seven and none are too short to decode, while nine
  // already trips the size limit and gets that message instead.
  for (const Case& c :
       {Case{7, "invalid session generation"}, Case{0, "invalid session generation"},
        Case{9, "file exceeds size limit"}}) {
    write_file(generation, std::string(c.size, '\x01'));
    auto revision = store.revision(kBase);
    ASSERT_FALSE(revision.ok());
    expect_error(revision.error(), IoKind::invalid_data, c.message);
    auto inspection = store.inspect(kBase);
    ASSERT_FALSE(inspection.ok());
    expect_error(inspection.error(), IoKind::invalid_data, c.message);
  }
  // Only read when there is no session file, or when one would be deleted.
  write_file(generation, std::string(7, '\x01'));
  Session s = human();
  write(s);
  EXPECT_TRUE(store.revision(kBase).ok());
  EXPECT_TRUE(store.inspect(kBase).ok());
  // The generation has to be raised for a forget, so one that cannot be read stops it before the
  // session is removed.
  auto forgotten = store.forget(kBase, s.token);
  ASSERT_FALSE(forgotten.ok());
  expect_error(forgotten.error(), IoKind::invalid_data, "invalid session generation");
  EXPECT_EQ(store.read(kBase), std::optional<Session>(s));
  EXPECT_TRUE(temp_files(dir).empty());
}

TEST_F(SessionStore, SizeLimit) {
  make_store();
  std::string record = human().serialize();
  // Spaces after the record are valid JSON whitespace, so only the total size changes: 8192 bytes
  // are accepted, 8193 are not.
  write_file(file, record + std::string(8192 - record.size(), ' '));
  EXPECT_TRUE(store.read(kBase).has_value());
  EXPECT_TRUE(store.inspect(kBase).ok());

  write_file(file, record + std::string(8193 - record.size(), ' '));
  EXPECT_FALSE(store.read(kBase).has_value());
  auto inspection = store.inspect(kBase);
  ASSERT_FALSE(inspection.ok());
  expect_error(inspection.error(), IoKind::invalid_data, "file exceeds size limit");
  // The revision comes from hashing the whole file, so the same limit applies here.
  ASSERT_FALSE(store.revision(kBase).ok());
  EXPECT_EQ(store.revision(kBase).error().message, "file exceeds size limit");
}

TEST_F(SessionStore, CompareAndSwap) {
  make_store();
  Session first = human("ohu1_first");
  write(first);
  const std::string before = read_file(file);

  Session second = human("ohu1_second");
  // Two ways to be out of date: expecting no session where there is one, and expecting other
  // contents than those stored.
  for (auto stale :
       {SessionRevision::absent(0), SessionRevision::present(orvak::sha256("other"))}) {
    bool called = false;
    // The assignment also yields true, so the callback would agree if it were asked. A stale
    // revision is reported as false without an error and before the callback runs.
    auto r = store.write_session(kBase, second, stale, [&] { return called = true; });
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r);
    EXPECT_FALSE(called);
    EXPECT_EQ(read_file(file), before);
  }
  // The hash of the bytes now on disk is the matching revision, so this write goes through.
  write(second, SessionRevision::present(orvak::sha256(before)));
  EXPECT_EQ(read_file(file), second.serialize());
  EXPECT_TRUE(temp_files(dir).empty());

  // Without an expected revision the write always goes on.
  write(first);
  EXPECT_EQ(read_file(file), before);
}

TEST_F(SessionStore, CommitCallbackRefuses) {
  make_store();
  Session first = human("ohu1_first");
  write(first);
  const std::string before = read_file(file);
  int calls = 0;
  std::vector<std::string> temps_seen;
  // The callback has the last word: returning false gives the same result as a stale revision,
  // leaves the old record in place and removes the temporary file.
  auto r = store.write_session(kBase, human("ohu1_second"), std::nullopt, [&] {
    ++calls;
    temps_seen = temp_files(dir);
    return false;
  });
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(*r);
  EXPECT_EQ(calls, 1);
  // The callback runs with the record already in its temporary file.
  ASSERT_EQ(temps_seen.size(), 1u);
  EXPECT_EQ(read_file(file), before);
  EXPECT_TRUE(temp_files(dir).empty());
}

TEST_F(SessionStore, InvalidSessionRefusedAfterCallback) {
  make_store();
  Session first = human();
  write(first);
  const std::string before = read_file(file);
  // The first session expires at the moment it is built and so is past by the time it is checked,
  // the second expired ten seconds ago, and the third has time left but the wrong prefix.
  for (Session bad :
       {Session{"ohu1_late", orvak::now_utc()},
        Session{"ohu1_old", {orvak::now_utc().seconds - 10, 0}}, Session{"oag1_agent", later()}}) {
    int calls = 0;
    auto r = store.write_session(kBase, bad, std::nullopt, [&] { return ++calls > 0; });
    ASSERT_FALSE(r.ok()) << bad.token;
    expect_error(r.error(), IoKind::invalid_data, "invalid or expired Human session");
    // One call shows that the session is checked after the callback, so one that runs out during
    // the callback is still refused.
    EXPECT_EQ(calls, 1) << bad.token;
    EXPECT_EQ(read_file(file), before);
    EXPECT_TRUE(temp_files(dir).empty());
  }
}

TEST_F(SessionStore, ForgetOnlyTheSameWellFormedToken) {
  make_store();
  const std::string long_token = "ohu1_" + std::string(124, 'a');
  // Each token equals the stored one but is malformed: a wrong prefix, 129 bytes, or a dot. The
  // forget then reports success and changes nothing, not even the generation.
  for (const std::string& token : {std::string("oag1_abc"), long_token, std::string("ohu1_a.b")}) {
    Session stored{token, later()};
    // Planted directly, because write_session refuses tokens like these.
    write_file(file, stored.serialize());
    ASSERT_TRUE(store.forget(kBase, token).ok()) << token;
    EXPECT_EQ(read_file(file), stored.serialize()) << token;
    EXPECT_FALSE(fs::exists(generation)) << token;
  }

  Session s = human("ohu1_mine");
  write(s);
  // A well-formed token that is not the stored one leaves the session alone, so a client cannot
  // drop a session that has since replaced its own.
  ASSERT_TRUE(store.forget(kBase, "ohu1_other").ok());
  EXPECT_TRUE(fs::exists(file));
  ASSERT_TRUE(store.forget(kBase, s.token).ok());
  EXPECT_FALSE(fs::exists(file));
  // A missing generation file counts as 0, so the first real forget writes 1.
  EXPECT_EQ(read_file(generation), generation_bytes(1));
  // Nothing left to forget.
  ASSERT_TRUE(store.forget(kBase, s.token).ok());
  EXPECT_EQ(read_file(generation), generation_bytes(1));
}

TEST_F(SessionStore, ForgetsAnExpiredSession) {
  make_store();
  Session expired{"ohu1_gone", {orvak::now_utc().seconds - 10, 0}};
  // Written directly, since the store refuses to write an expired session.
  write_file(file, expired.serialize());
  EXPECT_FALSE(store.read(kBase).has_value());
  auto inspection = store.inspect(kBase);
  ASSERT_TRUE(inspection.ok());
  // An expired session still has a revision, so a writer can replace it by comparison, but the
  // session itself is withheld. Forgetting works too, because it depends on the token and not on
  // the expiry.
  EXPECT_EQ(inspection->revision, SessionRevision::present(orvak::sha256(expired.serialize())));
  EXPECT_FALSE(inspection->session.has_value());
  ASSERT_TRUE(store.forget(kBase, expired.token).ok());
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(SessionStore, ReadsOffsetsAndExtraMembers) {
  make_store();
  write_file(file, R"({"token":"ohu1_x","expires_at":"2999-01-01T02:00:00.5+02:00","v":2})");
  auto s = store.read(kBase);
  ASSERT_TRUE(s.has_value());
  // 02:00 at +02:00 is midnight in UTC, and .5 becomes 500000000 nanoseconds. The distant year
  // keeps the session from expiring.
  EXPECT_EQ(s->expires_at,
            (UtcTime{orvak::utc_from_civil(2999, 1, 1, 0, 0, 0)->seconds, 500000000}));
  EXPECT_EQ(s->token, "ohu1_x");
}

TEST_F(SessionStore, MalformedSessionFile) {
  make_store();
  const std::string bytes =
      R"({"token":"ohu1_x","token":"ohu1_y","expires_at":"2999-01-01T00:00:00Z"})";
  write_file(file, bytes);
  EXPECT_FALSE(store.read(kBase).has_value());
  auto inspection = store.inspect(kBase);
  ASSERT_FALSE(inspection.ok());
  EXPECT_EQ(inspection.error().kind, IoKind::invalid_data);
  // The revision hashes raw bytes without parsing them, which is what lets a later write name this
  // broken file and replace it.
  EXPECT_EQ(store.revision(kBase).value(), SessionRevision::present(orvak::sha256(bytes)));
  // The file does not yield one definite token to compare, so the forget fails and leaves the
  // bytes untouched.
  EXPECT_FALSE(store.forget(kBase, "ohu1_x").ok());
  EXPECT_EQ(read_file(file), bytes);
  // A write with the matching revision still replaces it.
  write(human(), SessionRevision::present(orvak::sha256(bytes)));
}

TEST_F(SessionStore, NotPrivateIsReportedNeverRepaired) {
  make_store();
  Session s = human();
  write(s);
  // Read access for the group is enough to make the file count as not private.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  EXPECT_FALSE(store.read(kBase).has_value());
  ASSERT_FALSE(store.inspect(kBase).ok());
  expect_error(store.inspect(kBase).error(), IoKind::permission_denied, "file is not private");
  EXPECT_EQ(mode_of(file), 0640u);
  ASSERT_EQ(::chmod(file.c_str(), 0600), 0);

  // The file is private again, so the errors that follow come from the directory alone.
  ASSERT_EQ(::chmod(dir.c_str(), 0750), 0);
  EXPECT_FALSE(store.read(kBase).has_value());
  expect_error(store.inspect(kBase).error(), IoKind::permission_denied,
               "state directory is not private");
  expect_error(store.revision(kBase).error(), IoKind::permission_denied,
               "state directory is not private");
  expect_error(store.forget(kBase, s.token).error(), IoKind::permission_denied,
               "state directory is not private");
  auto r = store.write_session(kBase, human("ohu1_new"), std::nullopt, {});
  ASSERT_FALSE(r.ok());
  expect_error(r.error(), IoKind::permission_denied, "state directory is not private");
  // The refused calls must leave the mode as they found it; tightening it silently would hide that
  // others had access.
  EXPECT_EQ(mode_of(dir), 0750u);
  EXPECT_EQ(read_file(file), s.serialize());
}

TEST_F(SessionStore, SymlinkedStoreOrSessionIsNotTrusted) {
  make_store();
  Session s = human();
  write(s);
  fs::path link_dir = scratch / "link";
  fs::create_directory_symlink(dir, link_dir);
  // The target is a proper private directory, so the refusal is due to the link itself.
  Sessions through_link(link_dir);
  EXPECT_FALSE(through_link.read(kBase).has_value());
  expect_error(through_link.inspect(kBase).error(), IoKind::permission_denied,
               "state directory is not private");

  fs::path real = scratch / "real.json";
  // Moves the valid session outside the store and links to it, so its contents, owner and mode are
  // still right and only the link is wrong.
  fs::rename(file, real);
  fs::create_symlink(real, file);
  EXPECT_FALSE(store.read(kBase).has_value());
  EXPECT_FALSE(store.inspect(kBase).ok());
}

TEST_F(SessionStore, LockFileChecks) {
  make_store();
  struct Case {
    const char* label;
    std::function<void(const fs::path& lock)> setup;
    std::optional<std::string> message;  // none: fails when opened
  };
  const Case cases[] = {
      {"second hard link",
       [&](const fs::path& l) {
         // The file's own mode and owner are right, but the extra name raises its link count to
         // two.
         write_file(l, "");
         fs::create_hard_link(l, scratch / "other-name");
       },
       "unsafe session lock"},
      {"mode 0644", [](const fs::path& l) { write_file(l, "", 0644); }, "unsafe session lock"},
      {"other owner",
       [](const fs::path& l) {
         write_file(l, "");
         // Giving a file to another user needs root privileges, so this case can only be set up
         // when the test runs as root.
         ASSERT_EQ(::chown(l.c_str(), 4242, 4242), 0);
       },
       "unsafe session lock"},
      {"directory", [](const fs::path& l) { ASSERT_EQ(::mkdir(l.c_str(), 0700), 0); },
       std::nullopt},
      {"named pipe", [](const fs::path& l) { ASSERT_EQ(::mkfifo(l.c_str(), 0600), 0); },
       "unsafe session lock"},
      {"symlink to a private file",
       [&](const fs::path& l) {
         // The target would pass as a lock file, so the failure comes from the link.
         write_file(scratch / "target", "");
         fs::create_symlink(scratch / "target", l);
       },
       std::nullopt},
  };
  Session s = human();
  for (const auto& c : cases) {
    // Clears what the previous case left. remove_all is needed because one case puts a directory
    // here.
    fs::remove_all(lock_file);
    fs::remove(scratch / "other-name");
    c.setup(lock_file);
    auto written = store.write_session(kBase, s, std::nullopt, {});
    ASSERT_FALSE(written.ok()) << c.label;
    // There is no session to forget, yet the call still fails, so a missing session does not let
    // it skip the lock.
    EXPECT_FALSE(store.forget(kBase, s.token).ok()) << c.label;
    if (c.message) {
      expect_error(written.error(), IoKind::permission_denied, *c.message);
    } else {
      // Here opening fails before the lock checks run. The text then depends on the system, so the
      // test only rules out the message of those checks.
      EXPECT_NE(written.error().message, "unsafe session lock") << c.label;
    }
    EXPECT_FALSE(fs::exists(file)) << c.label;
    EXPECT_TRUE(temp_files(dir).empty()) << c.label;
  }
}

TEST_F(SessionStore, LockRefusesAChangedDirectory) {
  make_store();
  auto id = orvak::private_dir_metadata(dir, false);
  ASSERT_TRUE(id.ok());
  orvak::DirIdentity other = *id;
  // A different inode number stands for a directory that was swapped between checking it and
  // taking the lock.
  other.ino += 1;
  auto held = store.lock(file, other);
  ASSERT_FALSE(held.ok());
  expect_error(held.error(), IoKind::permission_denied, "unsafe session lock");
  // The same path with the true identity succeeds, so the identity alone caused the refusal above.
  EXPECT_TRUE(store.lock(file, *id).ok());
  EXPECT_EQ(mode_of(lock_file), 0600u);
}

TEST_F(SessionStore, ForgetWithUnsafeLockKeepsTheSession) {
  make_store();
  Session s = human();
  write(s);
  // The earlier write created the lock file, so it exists and can be given a second name.
  fs::create_hard_link(lock_file, scratch / "second");
  auto r = store.forget(kBase, s.token);
  ASSERT_FALSE(r.ok());
  expect_error(r.error(), IoKind::permission_denied, "unsafe session lock");
  EXPECT_EQ(store.read(kBase), std::optional<Session>(s));
}

TEST_F(SessionStore, BasesAreKeptApart) {
  make_store();
  Session a = human("ohu1_a");
  write(a);
  // Another base gets another file name, and with it a session, generation and lock of its own.
  ASSERT_TRUE(
      store.write_session("https://other.example", human("ohu1_b"), std::nullopt, {}).value());
  EXPECT_EQ(store.read(kBase), std::optional<Session>(a));
  ASSERT_TRUE(store.forget("https://other.example", "ohu1_b").ok());
  EXPECT_EQ(store.read(kBase), std::optional<Session>(a));
  // Forgetting under the other base must not disturb this revision, or a pending write here would
  // be refused for no reason.
  EXPECT_EQ(store.revision(kBase).value(), SessionRevision::present(orvak::sha256(a.serialize())));
}

// ---- Durability and crash leftovers ----

// A temporary file as a crashed writer leaves it: created and filled by a process that
// then died without removing it.
std::string leave_crashed_temporary(const fs::path& dir, std::string_view bytes) {
  // TempFile picks the name inside the child, so the child has to send it back through a pipe.
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  pid_t child = ::fork();
  if (child == 0) {
    auto temp = orvak::TempFile::create(dir);
    // The name is sent only after the file is written and flushed. If a step fails, the child
    // exits silently and the caller gets an empty string.
    if (temp && temp->write_all(bytes) && temp->sync()) {
      std::string name = temp->path().filename().string();
      (void)!::write(pipe_fds[1], name.data(), name.size());
    }
    ::_exit(0);  // no destructor runs, as in a crash
  }
  ::close(pipe_fds[1]);
  // The parent has closed its own write end, so a child that sent nothing gives end of file here
  // rather than a read that never returns.
  char name[64] = {};
  ssize_t n = ::read(pipe_fds[0], name, sizeof name - 1);
  ::close(pipe_fds[0]);
  // Once the child has been waited for, the kernel has closed its descriptors, so a lock it held
  // on the temporary file is gone as well.
  int status = 0;
  ::waitpid(child, &status, 0);
  return n > 0 ? std::string(name, static_cast<std::size_t>(n)) : std::string();
}

// Makes the file look unchanged since long before the sweep's age limit.
void make_old(const fs::path& path) {
  timespec times[2] = {};
  ::clock_gettime(CLOCK_REALTIME, &times[1]);
  // Twice the age limit keeps the file clearly past it. Entry 1 is the modification time, and the
  // access time is set to match.
  times[1].tv_sec -= 2 * orvak::kStaleTemporaryAge.count();
  times[0] = times[1];
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(SessionStore, CrashLeftoversGoBeforeEachWriteLiveTemporariesStay) {
  make_store();
  const std::string secret = Session{"ohu1_crashed", later()}.serialize();
  struct Case {
    const char* label;
    std::function<IoResult<bool>()> write;
  };
  Session s = human();
  // The order matters: the first case stores the session that the second one then forgets.
  const Case cases[] = {
      {"write", [&] { return store.write_session(kBase, s, std::nullopt, {}); }},
      {"forget",
       [&] {
         auto r = store.forget(kBase, s.token);
         // Turns a success without a value into true, so that both cases share one result type.
         return r ? IoResult<bool>(true) : IoResult<bool>(orvak::err(r.error()));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string crashed = leave_crashed_temporary(dir, secret);
    ASSERT_FALSE(crashed.empty());
    make_old(dir / crashed);
    // Left long ago by a writer that took no lock on it.
    write_file(dir / ".tmpOld123", secret);
    make_old(dir / ".tmpOld123");
    // Stays open in this process during the write, as a temporary file does while another writer
    // is busy with it.
    auto live = orvak::TempFile::create(dir);
    ASSERT_TRUE(live.ok());
    // Being written this moment by a program that takes no lock on it.
    write_file(dir / ".tmpFresh1", secret);
    // Not a temporary of the store, or not ours to judge: left alone however old.
    write_file(dir / ".tmpShort", "x");
    write_file(dir / ".tmpOpen77", secret, 0644);
    for (const char* name : {".tmpShort", ".tmpOpen77"}) make_old(dir / name);
    // The six are the crashed one, the old unlocked one, the live one, the fresh one, the short
    // name and the one with mode 0644. Only the first two may be swept, which leaves four.
    ASSERT_EQ(temp_files(dir).size(), 6u);

    auto r = c.write();
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_TRUE(*r);
    // Directory order is unspecified, so both lists are sorted before they are compared.
    EXPECT_EQ(sorted(temp_files(dir)),
              sorted({live->path().filename().string(), ".tmpFresh1", ".tmpShort", ".tmpOpen77"}));
    // Removes the survivors so that the next case starts its count of six from nothing.
    for (const char* name : {".tmpFresh1", ".tmpShort", ".tmpOpen77"}) fs::remove(dir / name);
  }
}

TEST_F(SessionStore, SweepAtStartRemovesLeftoversWithoutWaitingForTheLock) {
  make_store();
  const std::string crashed = leave_crashed_temporary(dir, "{}");
  ASSERT_FALSE(crashed.empty());
  store.sweep(kBase);
  EXPECT_EQ(temp_files(dir), std::vector<std::string>{crashed}) << "too new to be stale";
  make_old(dir / crashed);
  auto id = orvak::private_dir_metadata(dir, false);
  ASSERT_TRUE(id.ok());
  {
    auto held = store.lock(file, *id);
    ASSERT_TRUE(held.ok());
    // This same thread holds the lock, so a sweep that waited would hang here, and one that
    // ignored the lock would remove the old file.
    store.sweep(kBase);  // returns at once while the lock is taken
    EXPECT_EQ(temp_files(dir), std::vector<std::string>{crashed});
  }
  store.sweep(kBase);
  EXPECT_TRUE(temp_files(dir).empty());
  // Without a store there is nothing to sweep and nothing is created.
  Sessions missing(scratch / "none");
  missing.sweep(kBase);
  EXPECT_FALSE(fs::exists(scratch / "none"));
}

TEST_F(SessionStore, ARenamedFileIsWrittenEvenWhenFlushingTheDirectoryFails) {
  make_store();
  int syncs = 0;
  // Stands in for the flush of the directory and fails with EIO each time, which a test could not
  // easily get from a real disk.
  store.set_directory_sync([&](const fs::path& d) -> IoResult<orvak::Unit> {
    ++syncs;
    return orvak::err(orvak::IoError::from_errno(EIO, "sync " + d.string()));
  });
  Session s = human();
  ::testing::internal::CaptureStderr();
  auto r = store.write_session(kBase, s, SessionRevision::absent(0), [] { return true; });
  std::string said = ::testing::internal::GetCapturedStderr();
  // By the time the flush fails, the rename has already put the new record in place. Reporting an
  // error would make the caller believe that the old state still held.
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(*r);
  EXPECT_EQ(syncs, 1);
  EXPECT_EQ(store.read(kBase), std::optional<Session>(s));
  EXPECT_TRUE(temp_files(dir).empty());
  EXPECT_NE(said.find(file.string()), std::string::npos) << said;
  EXPECT_NE(said.find("Input/output error"), std::string::npos) << said;
  // The problem goes to standard error instead, as a single line that names the file and the
  // system's reason but not the token.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_EQ(said.find(s.token), std::string::npos) << said;

  // Forgetting goes on too: the generation is raised and the session removed.
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(store.forget(kBase, s.token).ok());
  said = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(file));
  // The generation went from 0 to 1 even though its own flush failed, so older revisions stay
  // refused.
  EXPECT_EQ(read_file(generation), generation_bytes(1));
  EXPECT_NE(said.find(generation.string()), std::string::npos) << said;
}

TEST_F(SessionStore, ErrorsNameTheirFileAndNeverQuoteIt) {
  const std::string token = "ohu1_SECRETtoken";
  struct Case {
    const char* label;
    std::function<void()> setup;
    // Gives the path that the error has to name: the session file, the generation or the store
    // directory.
    std::function<fs::path()> subject;
  };
  const Case cases[] = {
      {"not JSON", [&] { write_file(file, "{\"token\":\"" + token); }, [&] { return file; }},
      {"repeated member",
       [&] {
         // The secret serves as the repeated member's name, because a message about a duplicate
         // could easily quote it.
         write_file(file, "{\"" + token + "\":1,\"" + token +
                              "\":2,\"token\":\"x\",\"expires_at\":\"2999-01-01T00:00:00Z\"}");
       },
       [&] { return file; }},
      {"token of another type",
       [&] { write_file(file, R"({"token":7,"expires_at":"2999-01-01T00:00:00Z"})"); },
       [&] { return file; }},
      {"group bits",
       [&] {
         write_file(file, Session{token, later()}.serialize(), 0640);
       },
       [&] { return file; }},
      {"foreign owner",
       [&] {
         write_file(file, Session{token, later()}.serialize());
         // Needs root privileges, as handing a file to another user does.
         ASSERT_EQ(::chown(file.c_str(), 4242, 4242), 0);
       },
       [&] { return file; }},
      {"symbolic link",
       [&] {
         write_file(scratch / "elsewhere", Session{token, later()}.serialize());
         fs::create_symlink(scratch / "elsewhere", file);
       },
       [&] { return file; }},
      {"too large", [&] { write_file(file, std::string(8193, ' ')); }, [&] { return file; }},
      {"short generation", [&] { write_file(generation, "1234567"); }, [&] { return generation; }},
      {"open store", [&] { ASSERT_EQ(::chmod(dir.c_str(), 0750), 0); }, [&] { return dir; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Rebuilding the store drops changed modes, owners and links from the previous case. The
    // link's target lies outside the store and is removed separately.
    fs::remove_all(dir);
    make_store();
    fs::remove(scratch / "elsewhere");
    c.setup();
    // The generation is read only when there is no session file, which is why the short generation
    // case plants no session.
    auto inspection = store.inspect(kBase);
    ASSERT_FALSE(inspection.ok());
    EXPECT_EQ(inspection.error().subject, c.subject().string());
    // A distinctive part of the token is enough to search for; it would also show up if a message
    // quoted only a piece of the file.
    EXPECT_EQ(inspection.error().message.find("SECRET"), std::string::npos)
        << inspection.error().message;
  }
}

}  // namespace
