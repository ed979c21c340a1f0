// The checked exchange against a scripted runtime: arguments, the peer, the probe and
// its version gates, the request as written, and how every answer is classified.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <future>

#include <gtest/gtest.h>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "client/client.hpp"
#include "client/protocol.hpp"
#include "client_support.hpp"
#include "fake_runtime.hpp"

namespace tolvi {
namespace {

using orvak::Json;
using testing::call;
using testing::describe;
using testing::FakeRuntime;
using testing::Headers;
using testing::marked;
using testing::probe_answer;
using testing::raw_response;
using testing::Reply;
using testing::Script;
using testing::TempDir;

// This value is spelled out again as literal text in the byte-for-byte test, in the
// x-orvak-api-base line, so the two must change together. The same holds for the token below and
// its Authorization line.
constexpr std::string_view kBase = "https://api.example";
constexpr std::string_view kToken = "ohu1_abcdefXYZ-_09";

// The directory decides which runtime is reached: the client looks for daemon.sock inside it.
// Passing a FakeRuntime's state directory therefore points the client at that fake.
Client client_for(const std::filesystem::path& state_dir) {
  return Client::from_parts(state_dir, std::string(kBase), nullptr);
}

// Body, token, key and flag stay at the defaults of Call, so a request built this way shows what
// is written when a caller supplies nothing optional.
Call bare(std::string method, std::string path) {
  Call c;
  c.method = std::move(method);
  c.path = std::move(path);
  return c;
}

Call get(std::string path) {
  return bare("GET", std::move(path));
}

// The key comes before the token here, while Call's own field order is token, then key. Both are
// optional strings, so swapped arguments would still compile. The body is fixed at {"a":1}.
Call post(std::string path, std::optional<std::string> key = std::nullopt,
          std::optional<std::string> token = std::nullopt) {
  return Call{"POST", std::move(path), Json{{"a", 1}}, std::move(token), std::move(key), false};
}

// The probe keeps the Script default, which passes the version gates, so whatever a test sees
// comes from the response it supplied.
Script answering(std::string response) {
  Script script;
  script.response = Reply::send(std::move(response));
  return script;
}

// Has to match what describe prints for a failed result, quotes included: error_text(404,
// "not_found") gives error 404 "not_found".
std::string error_text(int status, std::string_view code) {
  return "error " + std::to_string(status) + " \"" + std::string(code) + "\"";
}

// ---------------------------------------------------------------------------------
// Arguments are checked before anything is opened, in a fixed order.

TEST(ClientSend, ArgumentsAreCheckedBeforeConnecting) {
  FakeRuntime fake;
  struct Case {
    const char* name;
    Client client;
    Call call;
    std::string expected;
  };
  Client good = client_for(fake.state_dir());
  Client no_dir = Client::from_parts(std::nullopt, std::string(kBase), nullptr);
  Client no_base = Client::from_parts(fake.state_dir(), std::nullopt, nullptr);
  // Rows that break two rules at once pin the order. The first has a bad method and a bad path but
  // reports the missing state directory, so that check comes first. The row with path /x and no
  // base reports invalid_request, so the path is judged before the base.
  Case cases[] = {
      {"no state directory, even with a bad method", no_dir, bare("G T", "/x"),
       error_text(503, "daemon_unavailable")},
      {"empty method", good, bare("", "/v1/x"), error_text(400, "invalid_request")},
      {"method with a space", good, bare("GE T", "/v1/x"), error_text(400, "invalid_request")},
      {"method with CRLF", good, bare("GET\r\n", "/v1/x"), error_text(400, "invalid_request")},
      {"method with a slash", good, bare("GET/", "/v1/x"), error_text(400, "invalid_request")},
      {"/v1 without its slash", good, get("/v1"), error_text(400, "invalid_request")},
      {"/local/v1 without its slash", good, get("/local/v1"), error_text(400, "invalid_request")},
      {"another version", good, get("/v2/x"), error_text(400, "invalid_request")},
      {"relative path", good, get("v1/x"), error_text(400, "invalid_request")},
      {"bad path before the missing base", no_base, get("/x"), error_text(400, "invalid_request")},
      {"no API base", no_base, get("/v1/x"), error_text(400, "invalid_config")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(call(c.client, c.call)), c.expected);
  }
  // One fake serves the whole table, so a zero here covers each row: no refusal came after a
  // connection.
  EXPECT_EQ(fake.connections(), 0u);
}

// A request that cannot be written safely is refused after the probe and before any
// byte of it is sent.
TEST(ClientSend, UnsafeRequestBytesAreRefusedBeforeSending) {
  FakeRuntime fake;
  Client client = client_for(fake.state_dir());
  // The explicit length of 3 keeps the NUL and the y. Built from the literal alone, the string
  // would end at "k" and the row would test a valid key.
  std::string nul_key("k\0y", 3);
  // Five rows spoil the path, three the token and three the key. The CRLF rows matter most:
  // written as they stand, they would end the line early and turn the rest of the value into a
  // header of its own. DEL, other control bytes and bytes outside ASCII are refused as well, and
  // so are a space or a # in the path.
  Call cases[] = {
      get("/v1/a b"),
      get("/v1/a\r\nX-Injected: 1"),
      get("/v1/a\x7f"),
      get("/v1/caf\xc3\xa9"),
      get("/v1/a#fragment"),
      post("/v1/x", std::nullopt, "ohu1_abc\r\nX: y"),
      post("/v1/x", std::nullopt, "ohu1_\xc3\xa9t\xc3\xa9"),
      post("/v1/x", std::nullopt, "ohu1_a\x7f"),
      post("/v1/x", "key\r\nX: y"),
      post("/v1/x", nul_key),
      post("/v1/x", "key\x01"),
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(describe(call(client, cases[i])), error_text(400, "invalid_request"));
    // Each refused call still opens a connection for its probe, so the connection number keeps
    // step with the loop index. A row refused before connecting would shift the records of the
    // rows after it.
    auto record = fake.finished(i);
    // The pair of checks fixes the moment of refusal: a probe was received, so the client had
    // connected, and the request is empty, so no part of it was written.
    EXPECT_FALSE(record.probe.empty());
    EXPECT_EQ(record.request, "");
  }
}

// Marks the other edge of the rule tested above: of the control characters, tab is accepted in a
// header value, and a space that is refused in the path is fine here.
TEST(ClientSend, TabsAndSpacesInTheTokenAndKeyAreAllowed) {
  FakeRuntime fake;
  Client client = client_for(fake.state_dir());
  auto result = call(client, post("/v1/x", "a key\twith tab", "ohu1_a b\tc"));
  EXPECT_EQ(describe(result), R"(ok {"ok":true})");
  auto request = fake.finished(0).request;
  // The line end directly after the value shows that it was neither trimmed nor escaped on the way
  // out.
  EXPECT_NE(request.find("Authorization: Bearer ohu1_a b\tc\r\n"), std::string::npos);
  EXPECT_NE(request.find("idempotency-key: a key\twith tab\r\n"), std::string::npos);
}

// ---------------------------------------------------------------------------------
// The request as written.

TEST(ClientSend, WritesTheProbeAndTheRequestByteForByte) {
  FakeRuntime fake;
  Client client = client_for(fake.state_dir());
  // The optional parts are filled in so that the expected text shows the headers that the plain
  // GET further down must lack. The text is put before the number in the body on purpose-visible
  // terms: the written document has its keys sorted.
  Call full{"POST",
            "/v1/rooms/7/messages?draft=1",
            Json{{"text", "hi \"you\""}, {"n", 2}},
            std::string(kToken),
            "key-1",
            true};
  EXPECT_EQ(describe(call(client, full)), R"(ok {"ok":true})");
  auto record = fake.finished(0);
  // The probe has no Connection: close because the request follows on the same connection. The
  // request does carry it, as nothing comes after its answer.
  EXPECT_EQ(record.probe, "GET /local/v1/info HTTP/1.1\r\nHost: orvak-daemon\r\n\r\n");
  // Content-Length counts the serialized bytes, escapes included: 7 for {"n":2, then 7 for "text":
  // then 12 for the quoted text with its two backslashes, then 1 for the closing brace, 27 in all.
  // The header order is part of the comparison too, so adding or moving a header means changing
  // this text.
  EXPECT_EQ(record.request,
            "POST /v1/rooms/7/messages?draft=1 HTTP/1.1\r\n"
            "Host: orvak-daemon\r\n"
            "Connection: close\r\n"
            "Accept: application/json\r\n"
            "x-orvak-api-base: https://api.example\r\n"
            "Authorization: Bearer ohu1_abcdefXYZ-_09\r\n"
            "x-orvak-expect-actor: human\r\n"
            "x-orvak-local-read: snapshot\r\n"
            "idempotency-key: key-1\r\n"
            "Content-Type: application/json\r\n"
            "Content-Length: 27\r\n"
            "\r\n"
            R"({"n":2,"text":"hi \"you\""})");

  // A default Script answers both stages: the probe passes the gates and the request gets
  // {"ok":true}.
  fake.push(Script{});
  EXPECT_EQ(describe(call(client, get("/local/v1/state"))), R"(ok {"ok":true})");
  // Without a body there is neither Content-Type nor Content-Length, and without a token neither
  // Authorization nor the expected actor. The API base is sent even for a /local/v1 path.
  EXPECT_EQ(fake.finished(1).request,
            "GET /local/v1/state HTTP/1.1\r\n"
            "Host: orvak-daemon\r\n"
            "Connection: close\r\n"
            "Accept: application/json\r\n"
            "x-orvak-api-base: https://api.example\r\n"
            "\r\n");
}

TEST(ClientSend, LowerCasePostIsAnotherMethod) {
  FakeRuntime fake;
  Client client = client_for(fake.state_dir());
  // Methods are compared with case: POST on this same path gets 30 seconds, while "post" falls
  // through to the default of 5.
  EXPECT_EQ(client.timeout_for("post", "/local/v1/sync"), std::chrono::seconds(5));
  Script closing;
  closing.response = Reply::close();
  fake.push(closing);
  Call lower{"post", "/local/v1/sync", std::nullopt, std::nullopt, std::nullopt, false};
  // Sent, then no answer: only GET and HEAD may call that "unavailable".
  EXPECT_EQ(describe(call(client, lower)), error_text(503, "request_unconfirmed"));
  // The method goes out as the caller wrote it; turning it into upper case would make it a
  // different request from the one that was classified.
  EXPECT_TRUE(fake.finished(0).request.starts_with("post /local/v1/sync HTTP/1.1\r\n"));
}

// ---------------------------------------------------------------------------------
// The runtime's answer.

struct ResponseCase {
  // Goes into the trace, which is how a failing row is told from its neighbours, since they share
  // one loop.
  const char* name;
  Call call;
  // Raw bytes, head included, so that a row can send a short body, a doubled header or something
  // that is not HTTP.
  std::string response;
  std::string expected;
};

// The body is a valid document whose content appears in no expected text: for an error, status and
// headers alone make the result.
std::string code_headers_response(int status, Headers headers) {
  return raw_response(status, headers, R"({"ignored":true})");
}

TEST(ClientSend, ClassifiesResponses) {
  const Call plain = get("/v1/x");
  // With a token, a success must name the actor exactly once and as "human", in lower case. A
  // missing, doubled or different value gives actor_mismatch, for a 204 as well. An error answer
  // is excused: the 401 row has no actor and keeps its own code.
  const Call with_token =
      Call{"GET", "/v1/x", std::nullopt, std::string(kToken), std::nullopt, false};
  // Keyed rows repeat the bytes of plain ones to show the difference. Where the GET reports
  // daemon_protocol_mismatch or invalid_response, the keyed post reports request_unconfirmed,
  // because the request was sent and may have taken effect. A marked error is a definite answer,
  // so 409 conflict_2 comes through unchanged.
  const Call keyed = post("/v1/x", "k-1");
  const Call keyed_token = post("/v1/x", "k-1", std::string(kToken));
  // An answer to HEAD ends with its head, whatever Content-Length says. The client must not wait
  // for the two announced bytes, and with no document to read even a 200 ends as invalid_response.
  const Call head{"HEAD", "/v1/x", std::nullopt, std::nullopt, std::nullopt, false};
  const Headers human{{"x-orvak-actor", "human"}};
  // These two pin the longest error code: 80 bytes are passed on, 81 are replaced by
  // request_failed. The status is kept in both cases.
  const std::string code80(80, 'a');
  const std::string code81(81, 'a');

  // The rows fix an order of checks: marker first, then status, then actor, then body. A 404 with
  // a good code but no marker is a protocol mismatch, not not_found. A code that is missing,
  // repeated, or holds upper case or a dash becomes request_failed, whereas an empty one is passed
  // on as empty. The chunked row joins a 3-byte and a 4-byte chunk into {"a":1}, splitting the key
  // between them. Nesting is accepted at 128 levels and refused at 129.
  ResponseCase cases[] = {
      {"marked success", plain, raw_response(200, marked(), R"({"a":[1,2]})"), R"(ok {"a":[1,2]})"},
      {"other 2xx", plain, raw_response(201, marked(), "  7 \n"), "ok 7"},
      {"success without marker", plain, raw_response(200, {}, "{}"),
       error_text(502, "daemon_protocol_mismatch")},
      {"keyed success without marker", keyed, raw_response(200, {}, "{}"),
       error_text(503, "request_unconfirmed")},
      {"marker twice", plain, raw_response(200, marked({{"X-Orvak-Daemon-Protocol", "1"}}), "{}"),
       error_text(502, "daemon_protocol_mismatch")},
      {"marker of another protocol", plain,
       raw_response(200, {{"x-orvak-daemon-protocol", "2"}}, "{}"),
       error_text(502, "daemon_protocol_mismatch")},
      {"marker name in another case", plain,
       raw_response(200, {{"X-ORVAK-DAEMON-PROTOCOL", "1"}}, "{}"), "ok {}"},
      {"error without marker", plain,
       code_headers_response(404, {{"x-orvak-error-code", "not_found"}}),
       error_text(502, "daemon_protocol_mismatch")},
      {"keyed error without marker", keyed,
       code_headers_response(404, {{"x-orvak-error-code", "not_found"}}),
       error_text(503, "request_unconfirmed")},
      {"error code", plain,
       code_headers_response(404, marked({{"x-orvak-error-code", "not_found"}})),
       error_text(404, "not_found")},
      {"keyed error code", keyed,
       code_headers_response(409, marked({{"x-orvak-error-code", "conflict_2"}})),
       error_text(409, "conflict_2")},
      {"error code absent", plain, code_headers_response(404, marked()),
       error_text(404, "request_failed")},
      {"error code repeated", plain,
       code_headers_response(
           404, marked({{"x-orvak-error-code", "not_found"}, {"x-orvak-error-code", "not_found"}})),
       error_text(404, "request_failed")},
      {"error code upper case", plain,
       code_headers_response(404, marked({{"x-orvak-error-code", "Not-Found"}})),
       error_text(404, "request_failed")},
      {"error code with a dash", plain,
       code_headers_response(400, marked({{"x-orvak-error-code", "bad-thing"}})),
       error_text(400, "request_failed")},
      {"error code of 80 bytes", plain,
       code_headers_response(400, marked({{"x-orvak-error-code", code80}})),
       error_text(400, code80)},
      {"error code of 81 bytes", plain,
       code_headers_response(400, marked({{"x-orvak-error-code", code81}})),
       error_text(400, "request_failed")},
      {"empty error code", plain, code_headers_response(400, marked({{"x-orvak-error-code", ""}})),
       error_text(400, "")},
      {"error body is never read", plain,
       "HTTP/1.1 503 Busy\r\nx-orvak-daemon-protocol: 1\r\n"
       "x-orvak-error-code: revocation_unconfirmed\r\nContent-Length: 999999999999\r\n\r\n",
       error_text(503, "revocation_unconfirmed")},
      {"error with token and no actor", with_token,
       code_headers_response(401, marked({{"x-orvak-error-code", "unauthorized"}})),
       error_text(401, "unauthorized")},
      {"redirect is an error", plain, code_headers_response(302, marked()),
       error_text(302, "request_failed")},
      {"204 is null", plain, raw_response(204, marked(), ""), "ok null"},
      {"204 body is never read", plain,
       "HTTP/1.1 204 No Content\r\nx-orvak-daemon-protocol: 1\r\nContent-Length: 5\r\n\r\nxxxxx",
       "ok null"},
      {"200 with an empty body", plain, raw_response(200, marked(), ""),
       error_text(502, "invalid_response")},
      {"keyed 200 with an empty body", keyed, raw_response(200, marked(), ""),
       error_text(503, "request_unconfirmed")},
      {"200 with text after the document", plain, raw_response(200, marked(), "{} x"),
       error_text(502, "invalid_response")},
      {"200 with a byte-order mark", plain, raw_response(200, marked(), "\xEF\xBB\xBF{}"),
       error_text(502, "invalid_response")},
      {"200 nested too deep", plain,
       raw_response(200, marked(), std::string(129, '[') + std::string(129, ']')),
       error_text(502, "invalid_response")},
      {"200 nested 128 deep", plain,
       raw_response(200, marked(), std::string(128, '[') + std::string(128, ']')),
       "ok " + std::string(128, '[') + std::string(128, ']')},
      {"token with actor", with_token, raw_response(200, marked(human), "{}"), "ok {}"},
      {"token without actor", with_token, raw_response(200, marked(), "{}"),
       error_text(502, "actor_mismatch")},
      {"keyed token without actor", keyed_token, raw_response(200, marked(), "{}"),
       error_text(503, "request_unconfirmed")},
      {"actor of another kind", with_token,
       raw_response(200, marked({{"x-orvak-actor", "agent"}}), "{}"),
       error_text(502, "actor_mismatch")},
      {"actor in another case", with_token,
       raw_response(200, marked({{"x-orvak-actor", "Human"}}), "{}"),
       error_text(502, "actor_mismatch")},
      {"actor twice", with_token,
       raw_response(200, marked({{"x-orvak-actor", "human"}, {"x-orvak-actor", "human"}}), "{}"),
       error_text(502, "actor_mismatch")},
      {"204 with token and no actor", with_token, raw_response(204, marked(), ""),
       error_text(502, "actor_mismatch")},
      {"no token, no actor needed", plain, raw_response(200, marked(), "[]"), "ok []"},
      {"keyed token success", keyed_token, raw_response(200, marked(human), R"({"id":"m1"})"),
       R"(ok {"id":"m1"})"},
      {"body until the connection ends", plain, raw_response(200, marked(), R"({"eof":1})", false),
       R"(ok {"eof":1})"},
      {"chunked body", plain,
       "HTTP/1.1 200 OK\r\nx-orvak-daemon-protocol: 1\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\n{\"a\r\n4\r\n\":1}\r\n0\r\n\r\n",
       R"(ok {"a":1})"},
      {"body cut short", plain,
       "HTTP/1.1 200 OK\r\nx-orvak-daemon-protocol: 1\r\nContent-Length: 10\r\n\r\n{}",
       error_text(502, "invalid_response")},
      {"keyed body cut short", keyed,
       "HTTP/1.1 200 OK\r\nx-orvak-daemon-protocol: 1\r\nContent-Length: 10\r\n\r\n{}",
       error_text(503, "request_unconfirmed")},
      {"no response at all", plain, "", error_text(503, "daemon_unavailable")},
      {"keyed, no response at all", keyed, "", error_text(503, "request_unconfirmed")},
      {"garbage instead of HTTP", keyed, "SMTP ready\r\n\r\n",
       error_text(503, "request_unconfirmed")},
      {"HEAD success has no body", head,
       "HTTP/1.1 200 OK\r\nx-orvak-daemon-protocol: 1\r\nContent-Length: 2\r\n\r\n",
       error_text(502, "invalid_response")},
      {"HEAD with no response", head, "", error_text(503, "daemon_unavailable")},
  };
  FakeRuntime fake;
  Client client = client_for(fake.state_dir());
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The script has to be queued before the call, because the call connects and runs to its end
    // inside the next statement.
    fake.push(answering(c.response));
    EXPECT_EQ(describe(call(client, c.call)), c.expected);
    // The body left as text is classified the same, and reads as the same document. Only
    // a call without a key may leave it so.
    if (c.call.key) continue;
    // send_text makes an exchange of its own, so the same answer is queued a second time.
    fake.push(answering(c.response));
    auto text = testing::run_to_end(client.send_text(c.call));
    if (!text) {
      // The error is wrapped as a failed result so that describe prints it in the form the table
      // expects.
      EXPECT_EQ(describe(orvak::err(text.error())), c.expected);
      continue;
    }
    // send_text does not parse, so rows with a broken document get past it and must fail here
    // instead, with the same invalid_response that send gave.
    EXPECT_EQ(describe(client::decode_text(*text)), c.expected);
  }
}

TEST(ClientSend, TextFormKeepsTheBodyBytes) {
  FakeRuntime fake;
  Client client = client_for(fake.state_dir());
  struct Case {
    std::string name;
    std::string response;
    // nullopt stands for an answer without content, which decode_text later reads as null; it is
    // distinct from a body that is present.
    std::optional<std::string> body;
  };
  // The second row is cut off after the key and would not parse. It still succeeds, which shows
  // that judging the document is left to decode_text.
  const Case cases[] = {
      {"spaces kept", raw_response(200, marked(), " {\"a\" : [1, 2]}\n"), " {\"a\" : [1, 2]}\n"},
      {"no document is still text", raw_response(200, marked(), "{\"a\""), "{\"a\""},
      {"no content", raw_response(204, marked(), ""), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.push(answering(c.response));
    auto text = testing::run_to_end(client.send_text(get("/v1/x")));
    ASSERT_TRUE(text.ok()) << describe(orvak::err(text.error()));
    // Compares the exact bytes, so the leading space and the final newline count; a body parsed
    // and written out again would fail.
    EXPECT_EQ(*text, c.body);
  }
  // The text accepted a moment ago is refused once it is decoded, under the code that send uses
  // for a GET.
  EXPECT_EQ(describe(client::decode_text(std::string("{\"a\""))),
            error_text(502, "invalid_response"));
  EXPECT_EQ(describe(client::decode_text(std::nullopt)), "ok null");
  // A keyed call is turned away with invalid_request. decode_text sees nothing but the body, so it
  // could not report a broken document as request_unconfirmed, which is what send does for a keyed
  // call.
  auto keyed = testing::run_to_end(client.send_text(post("/v1/x", "k-1")));
  ASSERT_FALSE(keyed.ok());
  EXPECT_EQ(keyed.error(), (ClientError{400, "invalid_request"}));
}

// ---------------------------------------------------------------------------------
// The probe and the version gates.

TEST(ClientSend, ProbeAndVersionGates) {
  struct Case {
    // The raw answer to the probe; an empty string makes the runtime close without answering.
    std::string probe;
    std::string path;
    std::string expected;
  };
  // The answer of the default script, seen when a row passes both gates. The loop also compares
  // against it to decide whether a request should have been sent.
  const std::string ok = R"(ok {"ok":true})";
  auto version = [](std::string v) { return probe_answer(v); };
  // Gives arbitrary text a marked 200 head, so that a refusal in these rows comes from the body
  // itself.
  auto body = [](std::string text) { return raw_response(200, marked(), text); };
  // Three refusals, kept apart: a version that is too old or unreadable, an answer that does not
  // fit the protocol, and a runtime recent enough in general but not for the unread path.
  const std::string update = error_text(502, "daemon_update_required");
  const std::string mismatch = error_text(502, "daemon_protocol_mismatch");
  const std::string unsupported = error_text(503, "unread_runtime_unsupported");
  // Versions are three numbers compared from the left, so 0.2.0 passes a floor of 0.1.37. Leading
  // zeros and a plus sign are accepted; each part must fit 32 bits, so 4294967295 passes and
  // 4294967296 does not. The path /local/v1/unread needs 0.1.40, and that gate compares the whole
  // path: a query or a further segment escapes it. Protocol must be the integer 1, not 1.0 or "1";
  // pid must lie between 1 and 2147483647; instance must be a non-empty string. Unknown fields
  // such as "extra" are ignored.
  Case cases[] = {
      {version("0.1.36"), "/v1/x", update},
      {version("0.1.37"), "/v1/x", ok},
      {version("0.1.37"), "/local/v1/unread", unsupported},
      {version("0.1.39"), "/local/v1/unread", unsupported},
      {version("0.1.37"), "/local/v1/unread?all=1", ok},
      {version("0.1.37"), "/local/v1/unread/x", ok},
      {version("0.1.40"), "/local/v1/unread", ok},
      {version("0.2.0"), "/local/v1/unread", ok},
      {version("0.2.0"), "/v1/x", ok},
      {version("1.0.0"), "/local/v1/unread", ok},
      {version("+0.+1.+40"), "/local/v1/unread", ok},
      {version("00.01.037"), "/v1/x", ok},
      {version("4294967295.0.0"), "/v1/x", ok},
      {version("0.1"), "/v1/x", update},
      {version("0.1.37.1"), "/v1/x", update},
      {version("v0.1.40"), "/v1/x", update},
      {version("4294967296.0.0"), "/v1/x", update},
      {version("0.1.-37"), "/v1/x", update},
      {version("0.1. 40"), "/v1/x", update},
      {version("0..1"), "/v1/x", update},
      {version("0.1.+"), "/v1/x", update},
      {version(""), "/v1/x", update},
      {body(R"({"protocol":1,"pid":1,"instance":"i"})"), "/v1/x", update},
      {body(R"({"protocol":1,"pid":1,"instance":"i","version":140})"), "/v1/x", update},
      {body(R"({"protocol":"1","pid":1,"instance":"i","version":"0.1.40"})"), "/v1/x", mismatch},
      {body(R"({"protocol":1.0,"pid":1,"instance":"i","version":"0.1.40"})"), "/v1/x", mismatch},
      {body(R"({"protocol":2,"pid":1,"instance":"i","version":"0.1.40"})"), "/v1/x", mismatch},
      {body(R"({"pid":1,"instance":"i","version":"0.1.40"})"), "/v1/x", mismatch},
      {body(R"({"protocol":1,"pid":0,"instance":"i","version":"0.1.40"})"), "/v1/x", mismatch},
      {body(R"({"protocol":1,"pid":-1,"instance":"i","version":"0.1.40"})"), "/v1/x", mismatch},
      {body(R"({"protocol":1,"pid":2147483648,"instance":"i","version":"0.1.40"})"), "/v1/x",
       mismatch},
      {body(R"({"protocol":1,"pid":2147483647,"instance":"i","version":"0.1.40"})"), "/v1/x", ok},
      {body(R"({"protocol":1,"pid":"7","instance":"i","version":"0.1.40"})"), "/v1/x", mismatch},
      {body(R"({"protocol":1,"pid":1,"instance":"","version":"0.1.40"})"), "/v1/x", mismatch},
      {body(R"({"protocol":1,"pid":1,"instance":7,"version":"0.1.40"})"), "/v1/x", mismatch},
      {body(R"({"protocol":1,"pid":1,"instance":"i","version":"0.1.1","extra":true})"), "/v1/x",
       update},
      {body(R"([1,1,"i","0.1.40"])"), "/v1/x", mismatch},
      {body("not json"), "/v1/x", error_text(502, "invalid_response")},
      {body(""), "/v1/x", error_text(502, "invalid_response")},
      {raw_response(200, {}, testing::probe_body("0.1.40")), "/v1/x", mismatch},
      {raw_response(500, marked({{"x-orvak-error-code", "boom"}}), "{}"), "/v1/x", mismatch},
      {raw_response(204, marked(), ""), "/v1/x", error_text(502, "invalid_response")},
      {"", "/v1/x", error_text(503, "daemon_unavailable")},
      {"nonsense\r\n\r\n", "/v1/x", error_text(503, "daemon_unavailable")},
  };
  FakeRuntime fake;
  Client client = client_for(fake.state_dir());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.probe + " for " + c.path);
    Script script;
    // An empty probe cannot be shown as bytes to send, so it is turned into a close.
    script.probe = c.probe.empty() ? Reply::close() : Reply::send(c.probe);
    fake.push(script);
    // POST: a refusal before the request is sent must never say "unconfirmed".
    EXPECT_EQ(describe(call(client, post(c.path, "key"))), c.expected);
    auto record = fake.finished(i);
    // Ties the two sides together: the request reaches the runtime exactly when the expected
    // result is success, so no gate is applied after sending.
    EXPECT_EQ(!record.request.empty(), c.expected == ok);
  }
}

// ---------------------------------------------------------------------------------
// Body limit: 16 MiB of body is accepted, one byte more is not, however it is framed.

std::string json_string_of_size(std::size_t size) {
  // The size covers the whole document, quotes included, so the string inside is two bytes
  // shorter. The size must be at least 2: front and back need an existing byte, and two quotes
  // need two of them.
  std::string text(size, 'a');
  text.front() = '"';
  text.back() = '"';
  return text;
}

TEST(ClientSend, BodyLimitIsSixteenMebibytes) {
  const std::size_t limit = client::kBodyLimit;
  // Pins the constant to 16 * 1024 * 1024, since the rest of the test is written in terms of it
  // and would follow any change.
  ASSERT_EQ(limit, 16777216u);
  FakeRuntime fake;
  Client client = client_for(fake.state_dir());
  // 16 MiB through a sanitizer build on a loaded machine can outlast the 5 s default.
  client.set_timeout_scale(10);
  // With Content-Length the size is announced in the head; without it, the excess can be found
  // only by counting bytes as they arrive. Both ways must stop at the same byte.
  for (bool with_length : {true, false}) {
    SCOPED_TRACE(with_length ? "Content-Length" : "until the connection ends");
    fake.push(answering(raw_response(200, marked(), json_string_of_size(limit), with_length)));
    auto at_limit = call(client, get("/v1/big"));
    ASSERT_TRUE(at_limit) << describe(at_limit);
    // Two less than the limit for the quotes, 16777214 in numbers, which shows that nothing was
    // cut off. The reference avoids copying the large string.
    EXPECT_EQ(at_limit->get_ref<const std::string&>().size(), limit - 2);

    // One byte more is still a valid JSON string, so its size is the sole reason for a refusal.
    fake.push(answering(raw_response(200, marked(), json_string_of_size(limit + 1), with_length)));
    EXPECT_EQ(describe(call(client, get("/v1/big"))), error_text(502, "invalid_response"));
    // The keyed post had been sent by the time its answer proved too large, so the result must
    // leave open whether it took effect.
    fake.push(answering(raw_response(200, marked(), json_string_of_size(limit + 1), with_length)));
    EXPECT_EQ(describe(call(client, post("/v1/big", "k"))), error_text(503, "request_unconfirmed"));
  }
  // A probe answer over the limit is refused the same way.
  Script big_probe;
  // Had it been read, this bare string would not be a usable probe object and would count as a
  // protocol mismatch, as the array does in the gate test. The expected invalid_response therefore
  // points to the limit. Nothing of the post was sent yet, so it is not called unconfirmed.
  big_probe.probe = Reply::send(raw_response(200, marked(), json_string_of_size(limit + 1)));
  fake.push(big_probe);
  EXPECT_EQ(describe(call(client, post("/v1/x", "k"))), error_text(502, "invalid_response"));
}

// ---------------------------------------------------------------------------------
// The connection's life.

TEST(ClientSend, RuntimeClosingAfterTheProbe) {
  FakeRuntime fake;
  Client client = client_for(fake.state_dir());
  // A version that passes both gates, so that the state of the connection is what stops the call
  // in the first three cases.
  std::string body = testing::probe_body("0.1.40");
  Script cases[4];
  // The probe's body ends with the connection.
  cases[0].probe = Reply::send_then_close(raw_response(200, marked(), body, false));
  // The probe says the connection will close.
  cases[1].probe = Reply::send(raw_response(200, marked({{"Connection", "close"}}), body));
  // An answer arrives before any request was made.
  cases[2].probe = Reply::send(probe_answer() + raw_response(200, marked(), "{}"));
  // Closed before the probe was answered.
  cases[3].probe = Reply::close();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    fake.push(cases[i]);
    // Never "unconfirmed": the request cannot have reached the runtime.
    EXPECT_EQ(describe(call(client, post("/v1/x", "k"))), error_text(503, "daemon_unavailable"));
    // Backs up the error code: the runtime saw no byte of the request, so reporting it as
    // unavailable is accurate.
    EXPECT_EQ(fake.finished(i).request, "");
  }
}

TEST(ClientSend, RuntimeClosingAfterTheRequest) {
  FakeRuntime fake;
  Client client = client_for(fake.state_dir());
  struct Case {
    Call call;
    std::string expected;
  };
  // The method decides, not the key: a post without one is unconfirmed too. GET and HEAD change
  // nothing, so repeating them does no harm and they can be reported as a plain failure to reach
  // the runtime.
  Case cases[] = {
      {get("/v1/x"), error_text(503, "daemon_unavailable")},
      {bare("HEAD", "/v1/x"), error_text(503, "daemon_unavailable")},
      {post("/v1/x"), error_text(503, "request_unconfirmed")},
      {post("/v1/x", "k"), error_text(503, "request_unconfirmed")},
      {bare("DELETE", "/v1/x"), error_text(503, "request_unconfirmed")},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].call.method);
    Script script;
    script.response = Reply::close();
    fake.push(script);
    EXPECT_EQ(describe(call(client, cases[i].call)), cases[i].expected);
    // Shows that the close came after the request was received; otherwise the rows would repeat
    // the test above.
    EXPECT_FALSE(fake.finished(i).request.empty());
  }
}

// A runtime that answers a request by its head and closes while the body is still being
// written: its answer is the outcome; closing without one leaves the request unconfirmed.
TEST(ClientSend, AnAnswerBeforeTheBodyWasTakenIsTheOutcome) {
  FakeRuntime fake;
  Client client = client_for(fake.state_dir());
  // Several times what a socket's buffers hold: the runtime closes long before it is all
  // written.
  Call big = post("/v1/x", "k");
  // Two MiB of text. A body small enough for the socket buffers would be written completely before
  // the close, and the case under test would not arise.
  big.body = Json{{"a", std::string(2 * 1024 * 1024, 'x')}};
  // Copied after the large body is set, so the two calls differ in the key alone.
  Call unkeyed = big;
  unkeyed.key.reset();
  const std::string too_large =
      raw_response(413, marked({{"x-orvak-error-code", "payload_too_large"}}), "");
  struct Case {
    const char* name;
    Call call;
    Reply response;
    std::string expected;
  };
  // A write that fails partway does not settle the outcome: the client still has to read what the
  // runtime sent before it closed. A full 413 head counts as the answer, keyed or not. The last
  // row sends a status line without the blank line that ends a head, so it counts as no answer and
  // leaves the request unconfirmed.
  const Case cases[] = {
      {"keyed, refused", big, Reply::send_then_close(too_large),
       error_text(413, "payload_too_large")},
      {"unkeyed, refused", unkeyed, Reply::send_then_close(too_large),
       error_text(413, "payload_too_large")},
      {"refused with a body", unkeyed,
       Reply::send_then_close(raw_response(
           413, marked({{"x-orvak-error-code", "payload_too_large"}}), R"({"error":"x"})")),
       error_text(413, "payload_too_large")},
      {"closed without an answer", big, Reply::close(), error_text(503, "request_unconfirmed")},
      {"half an answer", big, Reply::send_then_close("HTTP/1.1 413 Whatever\r\n"),
       error_text(503, "request_unconfirmed")},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    Script script;
    // Makes the fake respond as soon as it has the request head. Waiting for the complete body, as
    // in the other tests, would let the write finish.
    script.answer_at_head = true;
    script.response = cases[i].response;
    fake.push(script);
    EXPECT_EQ(describe(call(client, cases[i].call)), cases[i].expected);
    // Compares just the start, because how much of the body arrived before the close depends on
    // timing.
    EXPECT_TRUE(fake.finished(i).request.starts_with("POST /v1/x HTTP/1.1\r\n"));
  }
}

// ---------------------------------------------------------------------------------
// The socket and its peer.

TEST(ClientSend, SocketAndPeerMustBelongToTheUser) {
  const std::string untrusted = error_text(403, "untrusted_daemon_peer");
  const std::string unavailable = error_text(503, "daemon_unavailable");
  // A keyed post is used throughout, as it would turn into request_unconfirmed if any of these
  // checks came after sending. The blocks that need a runtime each create their own, because they
  // alter its files.
  auto expect = [](const std::filesystem::path& dir, const std::string& expected) {
    EXPECT_EQ(describe(call(client_for(dir), post("/v1/x", "k"))), expected);
  };
  {
    SCOPED_TRACE("socket owned by another user");
    FakeRuntime fake;
    // Giving a file to another user takes privileges, so this needs to run as root; the assertion
    // ends the test otherwise. The -1 leaves the group as it was.
    ASSERT_EQ(::lchown(fake.socket_path().c_str(), 4242, -1), 0);
    expect(fake.state_dir(), untrusted);
    // Ownership is judged from the file before connecting, so the listener never notices the
    // attempt.
    EXPECT_EQ(fake.connections(), 0u);
  }
  {
    SCOPED_TRACE("socket open to the group");
    FakeRuntime fake;
    ASSERT_EQ(::chmod(fake.socket_path().c_str(), 0660), 0);
    expect(fake.state_dir(), untrusted);
  }
  {
    SCOPED_TRACE("state directory open to others");
    FakeRuntime fake;
    // Others gain read and search permission on the directory while the socket keeps its mode, so
    // the directory must be checked in its own right.
    ASSERT_EQ(::chmod(fake.state_dir().c_str(), 0705), 0);
    expect(fake.state_dir(), untrusted);
  }
  {
    SCOPED_TRACE("state directory owned by another user");
    FakeRuntime fake;
    ASSERT_EQ(::lchown(fake.state_dir().c_str(), 4242, -1), 0);
    expect(fake.state_dir(), untrusted);
  }
  {
    SCOPED_TRACE("socket is a symbolic link to the runtime's socket");
    FakeRuntime fake;
    TempDir dir;
    // The target is a socket that would be accepted under its own path. The refusal shows that the
    // link itself is examined and not what it leads to.
    std::filesystem::create_symlink(fake.socket_path(), dir.path() / "daemon.sock");
    expect(dir.path(), untrusted);
    EXPECT_EQ(fake.connections(), 0u);
  }
  {
    SCOPED_TRACE("state directory is a symbolic link");
    FakeRuntime fake;
    TempDir dir;
    // The same rule one level up: the directory behind the link is in order, yet reaching it
    // through a link is enough for a refusal.
    std::filesystem::create_directory_symlink(fake.state_dir(), dir.path() / "state");
    expect(dir.path() / "state", untrusted);
  }
  {
    SCOPED_TRACE("the listening process is another user");
    // The files give no hint here, so the identity of the listener can be learned only from the
    // connected socket. Hence there is a connection to look up, but its probe is empty: the client
    // left before writing anything.
    FakeRuntime fake(FakeRuntime::Options{4242});
    expect(fake.state_dir(), untrusted);
    EXPECT_EQ(fake.record(0).probe, "");
  }
  {
    SCOPED_TRACE("no socket");
    TempDir dir;
    // Absence is reported as unavailable, not as untrusted: there is nothing whose owner could be
    // wrong.
    expect(dir.path(), unavailable);
  }
  {
    SCOPED_TRACE("no state directory");
    TempDir dir;
    expect(dir.path() / "missing", unavailable);
  }
  {
    SCOPED_TRACE("a socket nobody listens on");
    TempDir dir;
    // Binding without listening and then closing leaves the socket file behind, as a runtime that
    // died would. Its mode is set to 0600 so that the file checks pass and the refused connect
    // decides the result.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (dir.path() / "daemon.sock").native();
    // The address was zeroed above, so the bytes after the path are already NUL. The path must be
    // shorter than sun_path, because this copy has no bound of its own.
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    ::chmod(path.c_str(), 0600);
    expect(dir.path(), unavailable);
  }
  {
    SCOPED_TRACE("a socket path too long for a socket address");
    FakeRuntime fake;
    // The two long names, the separators and daemon.sock add 134 bytes to the state directory's
    // own path, more than the 108 that Linux allows in sun_path. Two components are used because a
    // single file name has a limit of its own.
    std::filesystem::path deep = fake.state_dir() / std::string(60, 'd') / std::string(60, 'e');
    std::filesystem::create_directories(deep);
    // create_directories takes its mode from the umask, which may leave the directories open to
    // others. Closing them keeps the ownership and mode checks from deciding the result first.
    std::filesystem::permissions(fake.state_dir() / std::string(60, 'd'),
                                 std::filesystem::perms::owner_all);
    std::filesystem::permissions(deep, std::filesystem::perms::owner_all);
    ASSERT_GT((deep / "daemon.sock").native().size(), sizeof(sockaddr_un::sun_path));
    // The listening socket itself moves into the deep directory.
    std::filesystem::rename(fake.socket_path(), deep / "daemon.sock");
    // A live listener now sits at this path with acceptable modes, so the length is what stops the
    // call. An address cut short to fit would name some other file.
    expect(deep, unavailable);
    EXPECT_EQ(fake.connections(), 0u);
  }
}

// ---------------------------------------------------------------------------------
// Time-outs and the caller's cancellation end the connection.

TEST(ClientSend, TimeOutsByMethodAndPath) {
  // No directory or base is set, since time-outs depend on nothing but method, path and scale.
  Client client;
  using std::chrono::seconds;
  EXPECT_EQ(client.timeout_for("POST", "/local/v1/sync"), seconds(30));
  EXPECT_EQ(client.timeout_for("POST", "/local/v1/managed-agents/access"), seconds(30));
  EXPECT_EQ(client.timeout_for("POST", "/local/v1/model/catalog"), seconds(26));
  EXPECT_EQ(client.timeout_for("POST", "/local/v1/model/check"), seconds(16));
  // The longer times need an exact match of method and path. A GET, a query or a trailing slash
  // each bring the default of 5 seconds back.
  EXPECT_EQ(client.timeout_for("GET", "/local/v1/sync"), seconds(5));
  EXPECT_EQ(client.timeout_for("POST", "/local/v1/sync?x=1"), seconds(5));
  EXPECT_EQ(client.timeout_for("POST", "/local/v1/sync/"), seconds(5));
  EXPECT_EQ(client.timeout_for("POST", "/v1/messages"), seconds(5));
  client.set_timeout_scale(0.01);
  // The scale multiplies the listed times and the default alike: 30 s * 0.01 is 300 ms, and 5 s *
  // 0.01 is 50 ms. Waiting tests rely on this to run quickly.
  EXPECT_EQ(client.timeout_for("POST", "/local/v1/sync"), std::chrono::milliseconds(300));
  EXPECT_EQ(client.timeout_for("GET", "/v1/x"), std::chrono::milliseconds(50));
}

TEST(ClientSend, DeadlineAbortsTheConnection) {
  struct Case {
    const char* name;
    Call call;
    bool stall_in_probe;
    std::string expected;
  };
  // The stage decides what a post may claim: stuck in the probe it is unavailable, stuck in the
  // response it is unconfirmed. GET and HEAD are unavailable wherever they stall. With the scale
  // below, the long post waits 3 seconds and the other rows half a second each.
  Case cases[] = {
      {"POST stuck in the probe", post("/v1/x"), true, error_text(503, "daemon_unavailable")},
      {"GET stuck in the probe", get("/v1/x"), true, error_text(503, "daemon_unavailable")},
      {"POST stuck in the response", post("/v1/x", "k"), false,
       error_text(503, "request_unconfirmed")},
      {"GET stuck in the response", get("/v1/x"), false, error_text(503, "daemon_unavailable")},
      {"HEAD stuck in the response", bare("HEAD", "/v1/x"), false,
       error_text(503, "daemon_unavailable")},
      {"long POST stuck in the response", post("/local/v1/sync"), false,
       error_text(503, "request_unconfirmed")},
  };
  FakeRuntime fake;
  Client client = client_for(fake.state_dir());
  // Long enough that a loaded machine still reaches the stalled stage before the deadline.
  client.set_timeout_scale(0.1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    Script script;
    if (cases[i].stall_in_probe)
      script.probe = Reply::stall();
    else
      script.response = Reply::stall();
    fake.push(script);
    EXPECT_EQ(describe(call(client, cases[i].call)), cases[i].expected);
    // The stalled runtime does not end the connection itself, so this shows that the client closed
    // it instead of merely returning an error and leaving the socket open.
    EXPECT_TRUE(fake.finished(i).client_left);
  }
}

TEST(ClientSend, CallerCancellationAbortsTheConnection) {
  namespace asio = boost::asio;
  FakeRuntime fake;
  Client client = client_for(fake.state_dir());
  // Far beyond the test's patience: only the cancellation can end the call.
  client.set_timeout_scale(1000);
  asio::io_context context;
  asio::cancellation_signal cancel;
  Script script;
  // Fires once the request has arrived, so the cancellation meets a call that is waiting for its
  // answer. The emit is posted to the context because a cancellation_signal must not be used from
  // several threads at once; this way it runs on the thread that drives the call.
  script.on_request = [&](const std::string&) {
    asio::post(context, [&] { cancel.emit(asio::cancellation_type::terminal); });
  };
  script.response = Reply::stall();
  fake.push(script);
  bool completed = false;
  // The slot is bound to the completion handler, which is where co_spawn looks for it; the signal
  // then reaches whatever operation the coroutine is waiting on. The handler ignores the
  // exception, so the test demands that the call ends, not how it ends.
  asio::co_spawn(
      context,
      [&]() -> asio::awaitable<void> {
        auto result = co_await client.send(post("/local/v1/sync", "k"));
        (void)result;
      },
      asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr) { completed = true; }));
  // Bounds the wait: if cancellation had no effect, the test would fail on the flag below after 20
  // seconds instead of hanging.
  context.run_for(std::chrono::seconds(20));
  EXPECT_TRUE(completed);
  EXPECT_TRUE(fake.finished(0).client_left);
}

// A runtime that accepts nothing yet, with its listen queue filled: the connections that
// fill it, to be closed by the caller.
std::vector<int> fill_listen_queue(const FakeRuntime& fake) {
  // These descriptors must stay open, as they hold the places in the queue. Connecting succeeds
  // without an accept because the kernel queues a connection on its own, so the loop goes on until
  // one attempt finds no room.
  std::vector<int> waiting;
  for (;;) {
    // Non-blocking is essential: on a full queue a blocking connect would wait for room, and the
    // loop would never end.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    EXPECT_GE(fd, 0);
    if (fd < 0) break;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies one byte less than the field holds into a zeroed address, so the path stays
    // terminated.
    std::strncpy(address.sun_path, fake.socket_path().c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
      waiting.push_back(fd);
      continue;
    }
    // EAGAIN is how Linux reports a full queue to a non-blocking Unix socket. errno is read before
    // the close, which could overwrite it. Any other error fails the test but still leaves the
    // loop.
    EXPECT_EQ(errno, EAGAIN);
    ::close(fd);
    break;
  }
  // An ASSERT cannot be used in a function that returns a value, so callers repeat this check with
  // one of their own.
  EXPECT_FALSE(waiting.empty());
  return waiting;
}

FakeRuntime::Options full_queue() {
  // A backlog of 0 keeps the queue as short as the system allows, so it fills after very few
  // connections. With accept_later nothing is taken out of it until start_accepting is called.
  return {.listener_uid = std::nullopt, .backlog = 0, .accept_later = true};
}

// A full listen queue is a busy runtime: the call waits for room instead of reporting
// the runtime as gone.
TEST(ClientSend, AFullListenQueueIsWaitedOut) {
  namespace asio = boost::asio;
  for (const Call& c : {get("/v1/x"), post("/v1/x")}) {
    SCOPED_TRACE(c.method);
    FakeRuntime fake(full_queue());
    std::vector<int> waiting = fill_listen_queue(fake);
    ASSERT_FALSE(waiting.empty());

    // Scaled by 12, the probe's 5 seconds become 60, which stays below the 90 seconds the context
    // is given further down. A call that ran out of time would thus show up as an error text and
    // not as a missing result.
    Client client = client_for(fake.state_dir());
    // Generous: a loaded machine must not reach the deadline.
    client.set_timeout_scale(12);
    asio::io_context context;
    // Empty as long as the call is running, which is how the test tells waiting from finished.
    std::optional<ClientResult<Json>> result;
    asio::co_spawn(
        context, [&]() -> asio::awaitable<void> { result.emplace(co_await client.send(c)); },
        asio::detached);
    // Runs the call as far as it goes without the runtime accepting: it is still waiting.
    context.poll();
    // The message is evaluated only when the check fails, and then the result holds a value, so
    // dereferencing it is sound.
    EXPECT_FALSE(result.has_value()) << describe(*result);

    // The fillers are closed before accepting starts, so the runtime meets ended connections on
    // its way to the real call, not open ones that stay silent.
    for (int fd : waiting) ::close(fd);
    fake.start_accepting();
    // Returns as soon as the call completes; the 90 seconds are an upper bound. The context needs
    // no restart after the poll, because the pending call kept it from running out of work.
    context.run_for(std::chrono::seconds(90));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(describe(*result), R"(ok {"ok":true})");
  }
}

// A queue that stays full is waited out only until the probe's deadline, not the
// request's, and since nothing was sent even a post is reported as an unreachable
// runtime, not as a request that may have arrived.
TEST(ClientSend, AQueueThatStaysFullEndsAtTheProbeDeadline) {
  FakeRuntime fake(full_queue());
  // Kept open across both calls: nothing is ever accepted, so the queue is as full for the post as
  // it was for the GET.
  std::vector<int> waiting = fill_listen_queue(fake);
  ASSERT_FALSE(waiting.empty());
  Client client = client_for(fake.state_dir());
  // Gives the probe 2 seconds, the GET 2 seconds and the post to /local/v1/sync 12, far enough
  // apart to tell which deadline ended the call.
  client.set_timeout_scale(0.4);
  const auto probe_timeout = client.timeout_for("GET", "/local/v1/info");
  for (const Call& c : {get("/v1/x"), post("/local/v1/sync", "k")}) {
    SCOPED_TRACE(c.method + " " + c.path);
    const auto request_timeout = client.timeout_for(c.method, c.path);
    const auto start = std::chrono::steady_clock::now();
    auto result = call(client, c);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(describe(result), error_text(503, "daemon_unavailable"));
    // The lower bound rules out a call that gives up at the first full queue, which would report
    // the same error much sooner.
    EXPECT_GE(took, probe_timeout);
    // Generous for a loaded machine, and for the post well short of its own time-out.
    EXPECT_LT(took, probe_timeout + std::chrono::seconds(4));
    // For the GET both deadlines are 2 seconds and prove nothing. For the post, half its own
    // time-out is 6 seconds, so ending before that means the probe's deadline applied.
    if (c.method == "POST") {
      EXPECT_LT(took, request_timeout / 2);
    }
  }
  for (int fd : waiting) ::close(fd);
}

}  // namespace
}  // namespace tolvi
