// Device-authorization sign-in through the approval page, token revocation and expiry.

#include <gtest/gtest.h>

#include <signal.h>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "clock.hpp"
#include "orvak/sessions.hpp"
#include "support/harness.hpp"

namespace orvak::runtime::test {
namespace {

struct Grant {
  std::string device_code;
  std::string user_code;
  std::string uri;
};

// Opens a device grant over the Unix socket and unpacks the three fields the tests need. The
// status check is an EXPECT because gtest's ASSERT macros return without a value and so do not
// compile in a function that returns a Grant.
Grant begin(const RuntimeProcess& runtime) {
  auto answer = call(runtime.socket_path(), "POST", "/v1/auth/device", Json::object());
  EXPECT_EQ(answer.status, 200);
  Json g = answer.json();
  return Grant{g["device_code"], g["user_code"], g["verification_uri"]};
}

// Sends one poll and hands back the raw answer, so a test can check both the status and the error
// code. A poll counts against the grant's interval, which is why tests that poll again with
// success in mind sleep first.
HttpResponse poll(const RuntimeProcess& runtime, const std::string& device_code) {
  return call(runtime.socket_path(), "POST", "/v1/auth/device/token",
              Json{{"device_code", device_code}});
}

// The approval page as a browser sees it: a form, its cookie, and a post back.
class PageVisit {
 public:
  // Loads the form with a Host that names the loopback address and port, then keeps the hidden
  // form token and the cookie. decide() sends both back, as a browser would.
  explicit PageVisit(std::uint16_t port) : port_(port), host_("127.0.0.1:" + std::to_string(port)) {
    auto connection = RawConnection::tcp_loopback(port_);
    connection.send(build_request("GET", "/activate", {{"Host", host_}}, ""));
    auto page = connection.read_response();
    EXPECT_TRUE(page && page->status == 200);
    std::smatch match;
    std::regex_search(page->body, match, std::regex("name=\"form_token\" value=\"([^\"]+)\""));
    form_token = match[1];
    cookie = page->header("set-cookie").value_or("");
    // Keeps the name=value pair and drops the attributes: "a=b; Path=/" becomes "a=b". Without a
    // semicolon, find gives npos and the whole text stays.
    cookie = cookie.substr(0, cookie.find(';'));
  }

  // Posts over a new connection. The caller's headers come after Host and Content-Type, so a test
  // decides for itself whether a Cookie or an Origin is sent.
  HttpResponse post(const std::string& body, HeaderList headers = {}) const {
    HeaderList all{{"Host", host_}, {"Content-Type", "application/x-www-form-urlencoded"}};
    all.insert(all.end(), headers.begin(), headers.end());
    auto connection = RawConnection::tcp_loopback(port_);
    connection.send(build_request("POST", "/activate", all, body));
    auto answer = connection.read_response();
    EXPECT_TRUE(answer);
    return answer.value_or(HttpResponse{});
  }
  // Sends the post the page itself would make, with its cookie and its own origin. The user code
  // goes into the body unencoded, so a caller can pass form encoding such as "+" for a space.
  HttpResponse decide(const std::string& user_code, const std::string& decision) const {
    return post("form_token=" + form_token + "&user_code=" + user_code + "&decision=" + decision,
                {{"Cookie", cookie}, {"Origin", "http://" + host_}});
  }

  std::string form_token;
  std::string cookie;

 private:
  std::uint16_t port_;
  std::string host_;
};

// A file that cannot be opened yields an empty string, so a missing "-wal" file adds nothing to
// the text being searched.
std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(RuntimeSignIn, ApprovedCodeGivesAHumanTokenOnce) {
  RuntimeProcess runtime;
  ASSERT_TRUE(runtime.start()) << runtime.log();
  Grant grant = begin(runtime);
  // Two groups of four from A-Z and 2-7: "ABCD-2345" matches, while "ABCD-0189" does not because
  // 0, 1, 8 and 9 are outside the set.
  EXPECT_TRUE(std::regex_match(grant.user_code, std::regex("[A-Z2-7]{4}-[A-Z2-7]{4}")));
  EXPECT_EQ(grant.uri, "http://127.0.0.1:" + std::to_string(runtime.approval_port()) + "/activate");
  // Whoever holds the device code can collect the token, so it must not appear in the address
  // opened in the browser.
  EXPECT_EQ(grant.uri.find(grant.device_code), std::string::npos);
  EXPECT_GE(grant.device_code.size(), 32u);

  auto pending = poll(runtime, grant.device_code);
  EXPECT_EQ(pending.status, 400);
  EXPECT_EQ(pending.error_code(), "authorization_pending");

  PageVisit visit(runtime.approval_port());
  auto approved = visit.decide(grant.user_code, "approve");
  EXPECT_EQ(approved.status, 200);
  EXPECT_NE(approved.body.find("signed in"), std::string::npos);
  EXPECT_EQ(approved.header("x-frame-options"), "DENY");

  // The harness starts the daemon with a poll interval of 1 second unless a test sets its own. The
  // pending poll above started that interval, so polling again at once would risk slow_down
  // instead of the token.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  auto issued = poll(runtime, grant.device_code);
  ASSERT_EQ(issued.status, 200) << issued.error_code();
  EXPECT_EQ(issued.header_count("x-orvak-actor"), 0u);
  auto session = Session::deserialize(issued.body);
  ASSERT_TRUE(session.ok()) << issued.body;
  EXPECT_TRUE(session.value().valid());
  std::string token = session.value().token;

  auto me = call(runtime.socket_path(), "GET", "/v1/me", std::nullopt, token);
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.json()["actor"]["type"], "human");

  // Waits out the interval again, so that the answer below comes from the code being used up and
  // not from polling too fast.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(poll(runtime, grant.device_code).error_code(), "expired_token");

  // Neither the token nor the device code is kept in the clear.
  ASSERT_EQ(runtime.stop(SIGTERM), 0);
  // With write-ahead logging, committed rows can still be in the "-wal" file and not in the main
  // one, so both are searched. The daemon is stopped first, so nothing is being written meanwhile.
  std::string stored =
      file_bytes(runtime.database()) + file_bytes(runtime.database().string() + "-wal");
  EXPECT_EQ(stored.find(token), std::string::npos);
  // Searching without the first five characters also catches a token stored with its beginning cut
  // off or kept elsewhere.
  EXPECT_EQ(stored.find(token.substr(5)), std::string::npos);
  EXPECT_EQ(stored.find(grant.device_code), std::string::npos);
  std::string log = runtime.log();
  EXPECT_EQ(log.find(token.substr(5)), std::string::npos);
  EXPECT_EQ(log.find(grant.device_code), std::string::npos);
}

TEST(RuntimeSignIn, PollingFasterThanTheIntervalIsSlowedDown) {
  // An explicit interval keeps the harness from adding its own 1 second. Two polls in a row then
  // fall well within the 5 seconds.
  RuntimeProcess runtime({"--poll-interval", "5"});
  ASSERT_TRUE(runtime.start()) << runtime.log();
  Grant grant = begin(runtime);
  EXPECT_EQ(poll(runtime, grant.device_code).error_code(), "authorization_pending");
  auto fast = poll(runtime, grant.device_code);
  EXPECT_EQ(fast.status, 400);
  EXPECT_EQ(fast.error_code(), "slow_down");
}

TEST(RuntimeSignIn, DeniedOrUnknownCodesEndTheSignIn) {
  RuntimeProcess runtime;
  ASSERT_TRUE(runtime.start()) << runtime.log();
  Grant grant = begin(runtime);
  PageVisit visit(runtime.approval_port());
  auto denied = visit.decide(grant.user_code, "deny");
  EXPECT_EQ(denied.status, 200);
  // The first poll after the denial reports it with 403. That answer ends the grant, so the next
  // poll gets expired_token, the same code as for a device code that was never issued.
  auto refused = poll(runtime, grant.device_code);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.error_code(), "access_denied");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(poll(runtime, grant.device_code).error_code(), "expired_token");
  EXPECT_EQ(poll(runtime, "no-such-device-code").error_code(), "expired_token");
}

TEST(RuntimeSignIn, ApprovalPageRefusesPostsThatDoNotComeFromIt) {
  RuntimeProcess runtime;
  ASSERT_TRUE(runtime.start()) << runtime.log();
  Grant grant = begin(runtime);
  std::uint16_t port = runtime.approval_port();
  std::string origin = "http://127.0.0.1:" + std::to_string(port);
  PageVisit visit(port);
  // The form token and user code are the genuine ones in all four cases, so a 403 can come only
  // from the headers sent along.
  std::string body =
      "form_token=" + visit.form_token + "&user_code=" + grant.user_code + "&decision=approve";
  struct Case {
    const char* name;
    HeaderList headers;
  };
  // The first two cases have the right origin but no matching cookie, the third has the cookie but
  // a foreign origin. The last one sends no Origin at all, so Sec-Fetch-Site alone has to cause
  // the refusal.
  const Case forged[] = {
      {"no cookie", {{"Origin", origin}}},
      {"another cookie", {{"Cookie", "orvak_approval=forged"}, {"Origin", origin}}},
      {"another origin", {{"Cookie", visit.cookie}, {"Origin", "https://evil.example"}}},
      {"cross-site fetch", {{"Cookie", visit.cookie}, {"Sec-Fetch-Site", "cross-site"}}},
  };
  for (const auto& c : forged) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(visit.post(body, c.headers).status, 403);
  }
  // A refusal must also leave no trace: had one of the forged posts been acted on, this poll would
  // no longer be pending.
  EXPECT_EQ(poll(runtime, grant.device_code).error_code(), "authorization_pending");

  // Another host name (DNS rebinding) is not this page.
  auto rebinding = RawConnection::tcp_loopback(port);
  // The connection reaches the right port, but the Host header names another site. The expected
  // 421 is HTTP's status for a misdirected request.
  rebinding.send(build_request("GET", "/activate", {{"Host", "attacker.example"}}, ""));
  EXPECT_EQ(rebinding.read_response()->status, 421);

  // A wrong code keeps the sign-in pending; a code typed in lower case with spaces works.
  PageVisit wrong(port);
  EXPECT_EQ(wrong.decide("AAAA-AAAA", "approve").status, 400);
  PageVisit typed(port);
  std::string lower;
  // "ABCD-EFGH" becomes "abcdefgh" here and "abcd+efgh" in the post, which form decoding reads as
  // "abcd efgh". The cast to unsigned char is needed because tolower is undefined for negative
  // values.
  for (char c : grant.user_code) {
    if (c != '-') lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  EXPECT_EQ(typed.decide(lower.substr(0, 4) + "+" + lower.substr(4), "approve").status, 200);
  // Each form can be sent once.
  EXPECT_EQ(typed.decide(grant.user_code, "approve").status, 403);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  // The refused second post does not undo the approval given by the first.
  EXPECT_EQ(poll(runtime, grant.device_code).status, 200);
}

TEST(RuntimeSignIn, RevokedAndExpiredTokensAreUnauthorized) {
  RuntimeProcess runtime;
  // Written straight into the database before the daemon starts. A lifetime of -10 seconds puts
  // the expiry in the past, so the token is known but no longer valid.
  std::string expired = seed_token(runtime.database(), -10);
  ASSERT_TRUE(runtime.start()) << runtime.log();
  auto old = call(runtime.socket_path(), "GET", "/v1/me", std::nullopt, expired);
  EXPECT_EQ(old.status, 401);
  EXPECT_EQ(old.error_code(), "unauthorized");

  std::string token = sign_in(runtime);
  auto ended = call(runtime.socket_path(), "DELETE", "/v1/auth/session", std::nullopt, token);
  EXPECT_EQ(ended.status, 204);
  // The token is still valid when this request arrives, so the answer names its actor even though
  // the request ends the session.
  EXPECT_EQ(ended.header("x-orvak-actor"), "human");
  // Covers a local route and a route with a query string too, so the refusal is not tied to one
  // endpoint.
  for (const char* target : {"/v1/me", "/local/v1/unread", "/v1/topics?limit=100"}) {
    SCOPED_TRACE(target);
    auto refused = call(runtime.socket_path(), "GET", target, std::nullopt, token);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.error_code(), "unauthorized");
  }
  // Ending the session twice is not a silent success: the token no longer authenticates, so the
  // second DELETE gets 401 and not 204.
  EXPECT_EQ(call(runtime.socket_path(), "DELETE", "/v1/auth/session", std::nullopt, token).status,
            401);
}

TEST(RuntimeSignIn, WakeTakesUpTheStoredSession) {
  RuntimeProcess runtime;
  ASSERT_TRUE(runtime.start()) << runtime.log();
  std::string token = sign_in(runtime);
  // Writes to the directory that the harness passes to the daemon as ORVAK_CONFIG_DIR, so both
  // processes look at the same store.
  Sessions store(runtime.config_dir());
  Session session{token, UtcTime{now_utc().seconds + 3600, 0}};
  auto written = store.write_session(kApiBase, session, std::nullopt, [] { return true; });
  // Both parts count: ok() says the call did not fail, value() that it reported true.
  ASSERT_TRUE(written.ok() && written.value());
  auto woken = call(runtime.socket_path(), "POST", "/local/v1/wake", std::nullopt, token);
  EXPECT_EQ(woken.status, 204);
  // A 204 carries no body, so the log line is what shows that the session was picked up.
  EXPECT_NE(runtime.log().find("the stored session is taken up"), std::string::npos);
}

}  // namespace
}  // namespace orvak::runtime::test
