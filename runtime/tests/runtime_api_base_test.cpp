// The API base header names the workspace exactly as the program canonicalised it: the
// runtime checks it and never canonicalises it a second time.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvak/paths.hpp"
#include "support/harness.hpp"

namespace orvak::runtime::test {
namespace {

// Asks the daemon who the caller is while naming a workspace base in a header, and reads from the
// status whether the base and the token were accepted. The helper first completes a probe request
// on the same connection, then sends the real one, and throws if the transport fails so that a
// test cannot mistake that for a refusal. The tests share one daemon and two tokens, each seeded
// for a different base. A refused base gives 400 and an accepted base with a bad token gives 401,
// which is how the two checks are told apart.
HttpResponse me(const RuntimeProcess& runtime, const std::string& base, const std::string& token) {
  auto connection = RawConnection::unix_socket(runtime.socket_path());
  if (!connection.connected()) throw std::runtime_error("cannot connect to the runtime");
  connection.send(build_request("GET", "/local/v1/info", {}, ""));
  if (!connection.read_response()) throw std::runtime_error("probe failed");
  connection.send(build_request("GET", "/v1/me",
                                {{"Connection", "close"},
                                 {"x-orvak-api-base", base},
                                 {"Authorization", "Bearer " + token},
                                 {"x-orvak-expect-actor", "human"}},
                                ""));
  auto response = connection.read_response();
  if (!response) throw std::runtime_error("no response for " + base);
  return *response;
}

class RuntimeApiBase : public ::testing::Test {
 protected:
  // Runs once for the whole suite, which works because the tests only read. The token order
  // matters: index 0 belongs to the base ending in "/v1" and index 1 to the one without it.
  static void SetUpTestSuite() {
    runtime_ = new RuntimeProcess();
    // A workspace whose canonical base itself ends in "/v1", and its neighbour.
    tokens_ = new std::vector<std::string>{seed_token(runtime_->database(), 3600, kWithV1),
                                           seed_token(runtime_->database(), 3600, kWithoutV1)};
    ASSERT_TRUE(runtime_->start()) << runtime_->log();
  }
  static void TearDownTestSuite() {
    delete runtime_;
    delete tokens_;
    runtime_ = nullptr;
    tokens_ = nullptr;
  }

  static constexpr const char* kWithV1 = "https://h.example/v1";
  static constexpr const char* kWithoutV1 = "https://h.example";
  static RuntimeProcess* runtime_;
  static std::vector<std::string>* tokens_;
};
RuntimeProcess* RuntimeApiBase::runtime_ = nullptr;
std::vector<std::string>* RuntimeApiBase::tokens_ = nullptr;

TEST_F(RuntimeApiBase, ACanonicalBaseEndingInV1IsItsOwnWorkspace) {
  ASSERT_EQ(configured_api_base("https://h.example/v1/v1"), std::optional<std::string>(kWithV1));
  const std::string& with_v1 = (*tokens_)[0];
  const std::string& without_v1 = (*tokens_)[1];
  EXPECT_EQ(me(*runtime_, kWithV1, with_v1).status, 200);
  EXPECT_EQ(me(*runtime_, kWithoutV1, without_v1).status, 200);
  // Each token belongs to its own workspace only.
  EXPECT_EQ(me(*runtime_, kWithoutV1, with_v1).status, 401);
  EXPECT_EQ(me(*runtime_, kWithV1, without_v1).status, 401);
}

TEST_F(RuntimeApiBase, EveryBaseTheProgramSendsIsAccepted) {
  // Spellings a user might configure, with upper case, default ports, trailing slashes, percent
  // escapes and raw UTF-8 bytes. The host with "\x9C" is split into two literals because the hex
  // escape would otherwise swallow the "C" that follows.
  const char* configured[] = {
      "HTTPS://API:443/v1/",
      "https://api/v1/v1",
      "https://v1/v1",
      "https://api/V1",
      "https://API%2Dhost",
      "https://api/caf%c3%a9/v1",
      "https://B\xC3\x9C"
      "CHER/v1",
      "http://localhost:80/",
      "http://[::1]:8080/v1/v1",
      "https://api/%7Euser/",
      "https://api/a+b%20c",
  };
  for (const char* value : configured) {
    auto base = configured_api_base(value);
    ASSERT_TRUE(base) << value;
    // Without a token the route refuses the caller, after the base has been accepted.
    auto answer = me(*runtime_, *base, "ohu1_unknown");
    EXPECT_EQ(answer.status, 401) << value << " sent as " << *base;
    EXPECT_EQ(answer.error_code(), "unauthorized") << *base;
  }
}

TEST_F(RuntimeApiBase, ABaseThatIsNotCanonicalIsRefused) {
  const char* refused[] = {
      "https://api/",
      "HTTPS://api",
      "https://API",
      "https://api:443",
      "https://api:",
      "https://api/caf%c3%a9",
      "https://api/%7Euser",
      "http://api.example",
      "https://api?x=1",
      "https://",
      "api",
  };
  for (const char* base : refused) {
    // The token is as unknown as in the test above, so getting 400 and not 401 shows that the base
    // is checked before the token.
    auto answer = me(*runtime_, base, "ohu1_unknown");
    EXPECT_EQ(answer.status, 400) << base;
    EXPECT_EQ(answer.error_code(), "invalid_api_base") << base;
  }
}

}  // namespace
}  // namespace orvak::runtime::test
