// Token checks: a token is good while its row says so, and a change of that row counts
// from the very next check, whichever connection made it, also for a token checked just
// before. Only hashes are stored.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "auth.hpp"
#include "clock.hpp"
#include "store.hpp"
#include "support/harness.hpp"

namespace orvak::runtime::test {
namespace {

// Shares one store and one known_ among the checks of a test, so a second check of a token runs
// with whatever the first left in known_. Two workspaces of the same store show that a token
// belongs to one of them.
class TokenCheck : public ::testing::Test {
 protected:
  TokenCheck() : database_(dir_.path() / "runtime.sqlite3"), store_(database_, "Test Owner") {
    auto lock = store_.lock();
    ws_ = store_.workspace(kApiBase);
    other_ws_ = store_.workspace("https://other.test.example");
  }

  IssuedToken issue(std::int64_t lifetime_s = 3600) {
    auto lock = store_.lock();
    return issue_token(store_.db(), ws_, ws_.owner_id, lifetime_s);
  }
  std::optional<TokenOwner> check(const std::string& token, const Workspace& ws) {
    // Reads the store's version anew for each check, so a check never runs with a version from
    // before the latest change.
    return authenticate(store_, known_, ws, "Bearer " + token, store_.version());
  }
  // Another process's connection to the same database.
  void elsewhere(const std::string& sql, const std::string& token) {
    // A connection of its own, so the change passes neither through store_ nor through known_. The
    // statement needs one placeholder, which takes the token's hash.
    Db db = Db::open(database_);
    db.run(sql, secret_hash(token));
  }

  TempDir dir_;
  std::filesystem::path database_;
  Store store_;
  Workspace ws_, other_ws_;
  KnownTokens known_;
};

TEST_F(TokenCheck, AGoodTokenAnswersForItsOwnerInItsWorkspaceOnly) {
  IssuedToken issued = issue();
  auto owner = check(issued.token, ws_);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->user_id, ws_.owner_id);
  EXPECT_EQ(owner->token_hash, secret_hash(issued.token));
  EXPECT_FALSE(check(issued.token, other_ws_));
  EXPECT_FALSE(check("not-a-token", ws_));
  // The token itself is good here; only the scheme differs.
  EXPECT_FALSE(authenticate(store_, known_, ws_, "Basic " + issued.token, store_.version()));

  Db db = Db::open(database_);
  // Looks for the raw token in the hash column, where a match would mean that it was stored
  // unhashed.
  EXPECT_EQ(db.scalar("SELECT COUNT(*) FROM tokens WHERE hash = ?", issued.token), 0)
      << "kept in the clear";
}

TEST_F(TokenCheck, AChangeMadeByAnyConnectionCountsFromTheNextCheck) {
  struct Row {
    const char* name;
    std::function<void(const std::string& token)> end;
  };
  const std::vector<Row> rows = {
      {"revoked by this runtime",
       [&](const std::string& token) {
         auto lock = store_.lock();
         revoke_token(store_.db(), secret_hash(token));
       }},
      {"revoked elsewhere",
       [&](const std::string& token) {
         elsewhere("UPDATE tokens SET revoked_at = 1 WHERE hash = ?", token);
       }},
      {"expired elsewhere",
       [&](const std::string& token) {
         elsewhere("UPDATE tokens SET expires_at = 1 WHERE hash = ?", token);
       }},
      {"deleted elsewhere",
       [&](const std::string& token) { elsewhere("DELETE FROM tokens WHERE hash = ?", token); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A new token for each row, so no row depends on how the one before it ended.
    IssuedToken issued = issue();
    ASSERT_TRUE(check(issued.token, ws_));
    // The second check covers a token already seen through known_; the change below must count for
    // it too.
    ASSERT_TRUE(check(issued.token, ws_));
    row.end(issued.token);
    EXPECT_FALSE(check(issued.token, ws_));
  }
}

// Waits on the clock until expires_at instead of sleeping for a fixed time. The loop may end in
// the very millisecond of expires_at, so a token must be refused at that moment and not only after
// it.
TEST_F(TokenCheck, ATokenIsRefusedOnceItsTimeIsUp) {
  IssuedToken issued = issue(1);
  ASSERT_TRUE(check(issued.token, ws_));
  while (now_ms() < issued.expires_at) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(check(issued.token, ws_));
}

}  // namespace
}  // namespace orvak::runtime::test
