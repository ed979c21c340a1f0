// Tokens found good are remembered so that a request costs no query: a remembered
// token must still be refused once revoked, expired, or shown to another workspace.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "auth.hpp"
#include "clock.hpp"
#include "store.hpp"
#include "support/harness.hpp"

namespace orvak::runtime::test {
namespace {

TEST(KnownTokens, RememberedTokensAnswerOnlyForTheirWorkspaceAndLifetime) {
  const std::int64_t now = 1'000'000;
  struct Case {
    const char* name;
    std::int64_t ws;
    std::int64_t at;
    bool found;
  };
  const Case cases[] = {
      {"its own workspace before expiry", 1, now, true},
      {"another workspace", 2, now, false},
      {"the moment it expires", 1, now + 5000, false},
      {"after expiry", 1, now + 9000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KnownTokens known;
    known.remember("hash", {1, "usr_1", now + 5000}, known.generation());
    auto owner = known.find(c.ws, "hash", c.at);
    ASSERT_EQ(owner.has_value(), c.found);
    if (owner) {
      EXPECT_EQ(owner->user_id, "usr_1");
      EXPECT_EQ(owner->token_hash, "hash");
    }
  }
}

TEST(KnownTokens, ARevocationDuringALookupKeepsTheTokenOut) {
  KnownTokens known;
  known.remember("hash", {1, "usr_1", 5000}, known.generation());
  known.forget("hash");
  EXPECT_FALSE(known.find(1, "hash", 0));

  // The lookup saw the token before the revocation; its answer comes after.
  auto before = known.generation();
  known.forget("hash");
  known.remember("hash", {1, "usr_1", 5000}, before);
  EXPECT_FALSE(known.find(1, "hash", 0));

  // Forgetting one token keeps out no lookup that starts afterwards.
  known.remember("hash", {1, "usr_1", 5000}, known.generation());
  EXPECT_TRUE(known.find(1, "hash", 0));
}

class Authenticate : public ::testing::Test {
 protected:
  Authenticate() : store_(dir_.path() / "runtime.sqlite3", "Test Owner") {
    auto lock = store_.lock();
    ws_ = store_.workspace(kApiBase);
  }

  std::optional<TokenOwner> check(const std::string& token) {
    return authenticate(store_, known_, ws_, "Bearer " + token);
  }

  TempDir dir_;
  Store store_;
  Workspace ws_;
  KnownTokens known_;
};

TEST_F(Authenticate, ARevokedTokenIsRefusedAfterItWasRemembered) {
  IssuedToken issued;
  {
    auto lock = store_.lock();
    issued = issue_token(store_.db(), ws_, ws_.owner_id, 3600);
  }
  auto owner = check(issued.token);
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->user_id, ws_.owner_id);
  ASSERT_TRUE(check(issued.token));
  {
    auto lock = store_.lock();
    revoke_token(store_.db(), owner->token_hash);
    known_.forget(owner->token_hash);
  }
  EXPECT_FALSE(check(issued.token));
  EXPECT_FALSE(check("not-a-token"));
}

TEST_F(Authenticate, ATokenIsRefusedOnceItExpiresEvenWhenRemembered) {
  IssuedToken issued;
  {
    auto lock = store_.lock();
    issued = issue_token(store_.db(), ws_, ws_.owner_id, 1);
  }
  ASSERT_TRUE(check(issued.token));
  while (now_ms() < issued.expires_at) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(check(issued.token));
}

}  // namespace
}  // namespace orvak::runtime::test
