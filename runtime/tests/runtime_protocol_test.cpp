// The protocol rules every answer of the stand-in runtime follows, checked over its
// socket with a raw HTTP client.

#include <gtest/gtest.h>

#include <linux/securebits.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "router.hpp"
#include "support/harness.hpp"

namespace orvak::runtime::test {
namespace {

class RuntimeProtocol : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    runtime_ = new RuntimeProcess({"--demo"});
    ASSERT_TRUE(runtime_->start()) << runtime_->log();
    token_ = new std::string(sign_in(*runtime_));
  }
  static void TearDownTestSuite() {
    delete runtime_;
    delete token_;
    runtime_ = nullptr;
    token_ = nullptr;
  }
  static HttpResponse get(const std::string& target, const HeaderList& extra = {}) {
    return call(runtime_->socket_path(), "GET", target, std::nullopt, *token_, extra);
  }
  static RawConnection connect() { return RawConnection::unix_socket(runtime_->socket_path()); }

  static RuntimeProcess* runtime_;
  static std::string* token_;
};
RuntimeProcess* RuntimeProtocol::runtime_ = nullptr;
std::string* RuntimeProtocol::token_ = nullptr;

TEST_F(RuntimeProtocol, ProbeAnswersProtocolPidInstanceAndVersion) {
  auto connection = connect();
  connection.send(build_request("GET", "/local/v1/info", {}, ""));
  auto probe = connection.read_response();
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->status, 200);
  EXPECT_EQ(probe->header_count("x-orvak-daemon-protocol"), 1u);
  EXPECT_EQ(probe->header("x-orvak-daemon-protocol"), "1");
  Json info = probe->json();
  EXPECT_TRUE(info["protocol"].is_number_integer());
  EXPECT_EQ(info["protocol"], 1);
  EXPECT_EQ(info["pid"], runtime_->pid());
  EXPECT_TRUE(info["instance"].is_string() && !info["instance"].get<std::string>().empty());
  EXPECT_EQ(info["version"], "0.1.40");
}

TEST_F(RuntimeProtocol, ConnectionStaysOpenAfterTheProbeAndClosesWhenAsked) {
  auto connection = connect();
  connection.send(build_request("GET", "/local/v1/info", {}, ""));
  ASSERT_TRUE(connection.read_response());
  connection.send(build_request("GET", "/local/v1/info", {}, ""));
  ASSERT_TRUE(connection.read_response());
  connection.send(build_request("GET", "/local/v1/unread",
                                {{"Connection", "close"},
                                 {"x-orvak-api-base", kApiBase},
                                 {"Authorization", "Bearer " + *token_}},
                                ""));
  auto answer = connection.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(connection.closed_by_peer());
}

TEST_F(RuntimeProtocol, EveryRefusalCarriesTheMarkerAndOneCode) {
  struct Case {
    const char* name;
    std::string request;
    int status;
    const char* code;
  };
  std::string base = "x-orvak-api-base: " + std::string(kApiBase) + "\r\n";
  std::string auth = "Authorization: Bearer " + *token_ + "\r\n";
  const Case cases[] = {
      {"unknown route", "GET /v1/nothing HTTP/1.1\r\nHost: x\r\n" + base + "\r\n", 404,
       "unknown_route"},
      {"wrong method", "PATCH /v1/topics HTTP/1.1\r\nHost: x\r\n" + base + "\r\n", 405,
       "method_not_allowed"},
      {"no api base", "GET /v1/me HTTP/1.1\r\nHost: x\r\n" + auth + "\r\n", 400,
       "missing_api_base"},
      {"refused api base",
       "GET /v1/me HTTP/1.1\r\nHost: x\r\nx-orvak-api-base: http://api.example\r\n" + auth + "\r\n",
       400, "invalid_api_base"},
      {"no token", "GET /v1/me HTTP/1.1\r\nHost: x\r\n" + base + "\r\n", 401, "unauthorized"},
      {"unknown token",
       "GET /v1/me HTTP/1.1\r\nHost: x\r\n" + base +
           "Authorization: Bearer ohu1_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n\r\n",
       401, "unauthorized"},
      {"not a bearer",
       "GET /v1/me HTTP/1.1\r\nHost: x\r\n" + base + "Authorization: Basic eA==\r\n\r\n", 401,
       "unauthorized"},
      {"agent token",
       "GET /v1/me HTTP/1.1\r\nHost: x\r\n" + base +
           "Authorization: Bearer oag1_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n\r\n",
       401, "unauthorized"},
      {"two tokens", "GET /v1/me HTTP/1.1\r\nHost: x\r\n" + base + auth + auth + "\r\n", 400,
       "invalid_request"},
      {"bad local read",
       "GET /v1/me HTTP/1.1\r\nHost: x\r\n" + base + auth + "x-orvak-local-read: yes\r\n\r\n", 400,
       "invalid_request"},
      {"bad json",
       "PUT /v1/conversations/conv_00000000000000000000000000000000/read HTTP/1.1\r\nHost: "
       "x\r\n" +
           base + auth + "Content-Length: 4\r\n\r\n{\"se",
       400, "invalid_json"},
      {"duplicate member",
       "POST /v1/auth/device/token HTTP/1.1\r\nHost: x\r\n" + base +
           "Content-Length: 37\r\n\r\n{\"device_code\":\"a\",\"device_code\":\"b\"}",
       400, "invalid_json"},
      {"json not an object",
       "POST /v1/auth/device/token HTTP/1.1\r\nHost: x\r\n" + base + "Content-Length: 2\r\n\r\n[]",
       400, "invalid_request"},
      {"missing member",
       "POST /v1/auth/device/token HTTP/1.1\r\nHost: x\r\n" + base + "Content-Length: 2\r\n\r\n{}",
       400, "invalid_request"},
      {"bad query escape",
       "GET /v1/topics?limit=%zz HTTP/1.1\r\nHost: x\r\n" + base + auth + "\r\n", 400,
       "invalid_target"},
      {"limit out of range",
       "GET /v1/topics?limit=101 HTTP/1.1\r\nHost: x\r\n" + base + auth + "\r\n", 400,
       "invalid_request"},
      {"foreign cursor",
       "GET /v1/topics?cursor=ZG1zOjE HTTP/1.1\r\nHost: x\r\n" + base + auth + "\r\n", 400,
       "invalid_cursor"},
      {"absolute target", "GET http://x/v1/me HTTP/1.1\r\nHost: x\r\n" + base + auth + "\r\n", 400,
       "invalid_target"},
      {"not http", "HELLO\r\n\r\n", 400, "malformed_request"},
      {"bad header line", "GET /v1/me HTTP/1.1\r\nno colon here\r\n\r\n", 400, "malformed_request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto connection = connect();
    connection.send(c.request);
    auto answer = connection.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->header("x-orvak-daemon-protocol"), "1");
    EXPECT_EQ(answer->header_count("x-orvak-error-code"), 1u);
    EXPECT_EQ(answer->error_code(), c.code);
    EXPECT_EQ(answer->header_count("x-orvak-actor"), 0u);
  }
}

TEST_F(RuntimeProtocol, APeerOfAnotherUserIsNotAnswered) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  bool connected = false;
  bool answered = true;
  // Only this thread takes another user's identity (raw setresuid is per thread); it
  // keeps its capabilities so that it can still reach the private socket.
  std::thread other([&] {
    if (::prctl(PR_SET_SECUREBITS, SECBIT_NO_SETUID_FIXUP) != 0) return;
    if (::syscall(SYS_setresuid, -1, 4242, -1) != 0) return;
    auto connection = connect();
    ::syscall(SYS_setresuid, -1, 0, -1);
    connected = connection.connected();
    if (!connected) return;
    connection.send(build_request("GET", "/local/v1/info", {}, ""));
    answered = connection.read_response().has_value();
  });
  other.join();
  ASSERT_TRUE(connected);
  EXPECT_FALSE(answered);
  EXPECT_NE(runtime_->log().find("another user"), std::string::npos);
}

TEST_F(RuntimeProtocol, HumanCallsSaySoOnEverySuccessIncluding204) {
  auto me = get("/v1/me");
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.header("x-orvak-actor"), "human");
  auto woken = call(runtime_->socket_path(), "POST", "/local/v1/wake", std::nullopt, *token_);
  EXPECT_EQ(woken.status, 204);
  EXPECT_EQ(woken.header("x-orvak-actor"), "human");
  EXPECT_EQ(woken.header("x-orvak-daemon-protocol"), "1");
  auto probe = get("/local/v1/info");
  EXPECT_EQ(probe.header_count("x-orvak-actor"), 0u);
}

TEST_F(RuntimeProtocol, APostAtItsRoutesLimitIsReadOneByteMoreIsRefused) {
  // A valid JSON body of exactly the limit: read and judged on its content.
  std::string text = "{\"text\":\"" + std::string(kPostBody - 11, 'a') + "\"}";
  ASSERT_EQ(text.size(), kPostBody);
  std::string target = "/v1/dm/messages";
  HeaderList headers{{"Connection", "close"},
                     {"x-orvak-api-base", kApiBase},
                     {"Authorization", "Bearer " + *token_}};
  {
    auto connection = connect();
    connection.send(build_request("POST", target, headers, text));
    auto answer = connection.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_NE(answer->error_code(), "body_too_large");
  }
  {
    auto connection = connect();
    connection.send(build_request("POST", target, headers, text + " "));
    auto answer = connection.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 413);
    EXPECT_EQ(answer->error_code(), "body_too_large");
  }
}

TEST(RuntimeProtocolLocalReads, MissUntilTheRuntimeHasTakenTheWorkspaceIn) {
  RuntimeProcess runtime({"--demo"});
  ASSERT_TRUE(runtime.start()) << runtime.log();
  std::string token = sign_in(runtime);
  auto get_as = [&](const std::string& as, const std::string& target, bool local) {
    HeaderList extra;
    if (local) extra.emplace_back("x-orvak-local-read", "snapshot");
    return call(runtime.socket_path(), "GET", target, std::nullopt, as, extra);
  };
  auto miss = get_as(token, "/v1/friends?limit=100", true);
  EXPECT_EQ(miss.status, 404);
  EXPECT_EQ(miss.error_code(), "cache_miss");

  auto live = get_as(token, "/v1/friends?limit=100", false);
  ASSERT_EQ(live.status, 200);
  auto local = get_as(token, "/v1/friends?limit=100", true);
  EXPECT_EQ(local.status, 200);
  EXPECT_EQ(local.body, live.body);
  EXPECT_EQ(local.header("x-orvak-actor"), "human");

  // The first live read took in the whole workspace, for every caller.
  auto other_page = get_as(token, "/v1/friends?limit=1", true);
  EXPECT_EQ(other_page.status, 200);
  EXPECT_EQ(other_page.body, get_as(token, "/v1/friends?limit=1", false).body);
  std::string other = sign_in(runtime);
  auto account = get_as(other, "/v1/me", true);
  EXPECT_EQ(account.status, 200);
  EXPECT_EQ(account.body, get_as(other, "/v1/me", false).body);

  // A local read is a read like any other: an ended session gets none.
  auto ended = call(runtime.socket_path(), "DELETE", "/v1/auth/session", std::nullopt, other);
  EXPECT_EQ(ended.status, 204);
  auto after = get_as(other, "/v1/me", true);
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.error_code(), "unauthorized");
}

}  // namespace
}  // namespace orvak::runtime::test
