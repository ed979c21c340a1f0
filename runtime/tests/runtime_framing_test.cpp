// What the listeners make of requests framed at their edges: bodies longer than their
// route takes, early answers to clients still writing, transfer codings.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/servers.hpp"

namespace orvak::runtime::test {
namespace {

std::string to_hex(std::size_t value) {
  char text[32];
  std::snprintf(text, sizeof(text), "%zx", value);
  return text;
}

// The connections among these that have something to read, waiting until at least
// `wanted` have, then a moment more for the rest, or until the time is up.

TEST(RuntimeServer, BodiesLongerThanTheirRouteTakesAreRefusedBeforeTheyAreRead) {
  // Well below the idle time-out: an answer that comes at all came before the body.
  Servers servers(std::chrono::seconds(20));
  const std::string topic_posts = "/v1/topics/topic_" + std::string(32, 'a') + "/messages";
  struct Case {
    const char* title;
    const char* method;
    std::string target;
    std::size_t length;
    bool refused;
  };
  const Case cases[] = {
      {"a sign-in", "POST", "/v1/auth/device", kSmallBody + 1, true},
      {"a read mark", "PUT", "/v1/conversations/conv_x/read", kSmallBody + 1, true},
      {"a sync", "POST", "/local/v1/sync", kSmallBody + 1, true},
      {"no route", "POST", "/v1/nowhere", kSmallBody + 1, true},
      {"a model", "PUT", "/local/v1/model", kSettingsBody + 1, true},
      {"an agent's settings", "PUT", "/local/v1/agents/agtc_x", kSettingsBody + 1, true},
      {"a post", "POST", topic_posts, kPostBody + 1, true},
      {"a direct message", "POST", "/v1/dm/conv_x/messages", kPostBody + 1, true},
      {"a sixteen-megabyte sync", "POST", "/local/v1/sync", 16 * 1024 * 1024, true},
      {"a sign-in at its limit", "POST", "/v1/auth/device", kSmallBody, false},
      {"a model at its limit", "PUT", "/local/v1/model", kSettingsBody, false},
      {"a long post", "POST", topic_posts, kSettingsBody + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto connection = RawConnection::unix_socket(servers.socket_path());
    connection.set_read_timeout(std::chrono::seconds(15));
    std::string head = std::string(c.method) + " " + c.target +
                       " HTTP/1.1\r\nHost: orvak\r\nContent-Type: application/json\r\n"
                       "Content-Length: " +
                       std::to_string(c.length) + "\r\n\r\n";
    // A body that would be taken is sent whole; one that is too long, only its start.
    std::string body = c.refused ? "{\"text\":\"" : std::string(c.length - 2, ' ') + "{}";
    ASSERT_TRUE(connection.send(head + body));
    auto answer = connection.read_response();
    ASSERT_TRUE(answer);
    if (c.refused) {
      EXPECT_EQ(answer->status, 413);
      EXPECT_EQ(answer->error_code(), "body_too_large");
      EXPECT_TRUE(connection.closed_by_peer());
    } else {
      EXPECT_NE(answer->status, 413);
      EXPECT_NE(answer->status, 408);
    }
  }

  // A chunked body is refused once its chunks pass the limit, before it ends.
  auto chunked = RawConnection::unix_socket(servers.socket_path());
  chunked.set_read_timeout(std::chrono::seconds(15));
  std::string chunk(kSmallBody / 2 + 1, ' ');
  std::string sent =
      "POST /v1/auth/device HTTP/1.1\r\nHost: orvak\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 2; ++i) sent += to_hex(chunk.size()) + "\r\n" + chunk + "\r\n";
  ASSERT_TRUE(chunked.send(sent));
  auto answer = chunked.read_response();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 413);
}

// An answer sent before its request was read to the end still reaches a client that goes
// on writing the whole request before it reads, on both listeners.
TEST(RuntimeServer, EarlyAnswersReachClientsThatAreStillWriting) {
  Servers servers(std::chrono::seconds(20));
  std::string page_host = "127.0.0.1:" + std::to_string(servers.approval_port());
  struct Case {
    const char* title;
    bool page;
    std::string head;
    std::size_t length;
    int status;
  };
  const Case cases[] = {
      {"a post twice as long as a post takes", false,
       "POST /v1/dm/conv_x/messages HTTP/1.1\r\nHost: orvak\r\n", 2 * kPostBody, 413},
      {"a one-megabyte sync", false, "POST /local/v1/sync HTTP/1.1\r\nHost: orvak\r\n", 1024 * 1024,
       413},
      {"a page form of 256 KiB", true, "POST /activate HTTP/1.1\r\nHost: " + page_host + "\r\n",
       256 * 1024, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto connection = c.page ? RawConnection::tcp_loopback(servers.approval_port())
                             : RawConnection::unix_socket(servers.socket_path());
    connection.set_read_timeout(std::chrono::seconds(15));
    ASSERT_TRUE(connection.send(c.head + "Content-Length: " + std::to_string(c.length) +
                                "\r\n\r\n" + std::string(c.length, ' ')));
    auto answer = connection.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_TRUE(connection.closed_by_peer());
  }
}

// Chunked is the one transfer coding the listeners know; a request that names another is
// not taken as if its body were plain.
TEST(RuntimeServer, TransferCodingsOtherThanChunkedAreNotImplemented) {
  Servers servers(std::chrono::seconds(20));
  std::string page_host = "127.0.0.1:" + std::to_string(servers.approval_port());
  struct Case {
    const char* coding;
    bool known;
  };
  const Case cases[] = {
      {"chunked", true},
      {"Chunked", true},
      {" chunked ,", true},
      {"gzip, chunked", false},
      {"identity, chunked", false},
      {"x-made-up ,chunked", false},
  };
  for (const auto& c : cases) {
    for (bool page : {false, true}) {
      SCOPED_TRACE(std::string(c.coding) + (page ? " on the page" : ""));
      auto connection = page ? RawConnection::tcp_loopback(servers.approval_port())
                             : RawConnection::unix_socket(servers.socket_path());
      std::string head =
          page ? "POST /activate HTTP/1.1\r\nHost: " + page_host + "\r\n"
               : "POST /v1/auth/device HTTP/1.1\r\nHost: orvak\r\nx-orvak-api-base: " +
                     std::string(kApiBase) + "\r\n";
      ASSERT_TRUE(connection.send(head + "Transfer-Encoding: " + c.coding +
                                  "\r\nConnection: close\r\n\r\n2\r\n{}\r\n0\r\n\r\n"));
      auto answer = connection.read_response();
      ASSERT_TRUE(answer);
      if (c.known) {
        // Read whole and handled: the page's form wants its token, the sign-in its page.
        EXPECT_EQ(answer->status, page ? 403 : 503);
      } else {
        EXPECT_EQ(answer->status, 501);
        EXPECT_EQ(answer->error_code(), page ? "" : "transfer_coding_not_implemented");
      }
    }
  }
}

// Bodies at the largest a post takes, shaped to cost the most memory once parsed, all
// arriving at once: the budget holds them, their parsed documents included.

}  // namespace
}  // namespace orvak::runtime::test
