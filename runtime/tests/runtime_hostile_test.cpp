// The runtime under what a careless or hostile program of its own account can do to it:
// floods of connections to the approval page, guessed codes, a low descriptor limit.
// Other accounts are refused by the page outright (runtime_page_accounts_test).

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "connection_limits.hpp"
#include "support/harness.hpp"

namespace orvak::runtime::test {
namespace {

std::string host_of(std::uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

// A browser on the approval page from one loopback address: the form, then one post.
class Visitor {
 public:
  Visitor(std::uint16_t port, std::string source) : port_(port), source_(std::move(source)) {}

  HttpResponse decide(const std::string& user_code) {
    std::string host = host_of(port_);
    auto page = RawConnection::tcp_loopback(port_, source_);
    page.send(build_request("GET", "/activate", {{"Host", host}}, ""));
    auto form = page.read_response();
    EXPECT_TRUE(form && form->status == 200);
    if (!form) return {};
    std::smatch match;
    std::regex_search(form->body, match, std::regex("name=\"form_token\" value=\"([^\"]+)\""));
    std::string cookie = form->header("set-cookie").value_or("");
    auto post = RawConnection::tcp_loopback(port_, source_);
    post.send(build_request(
        "POST", "/activate",
        {{"Host", host},
         {"Origin", "http://" + host},
         {"Cookie", cookie.substr(0, cookie.find(';'))},
         {"Content-Type", "application/x-www-form-urlencoded"}},
        "form_token=" + match[1].str() + "&user_code=" + user_code + "&decision=approve"));
    auto answer = post.read_response();
    EXPECT_TRUE(answer);
    return answer.value_or(HttpResponse{});
  }

 private:
  std::uint16_t port_;
  std::string source_;
};

// Connections waiting to be accepted on this loopback TCP listening port.
std::optional<std::size_t> accept_queue(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    fields >> slot >> local >> remote >> state >> queues;
    if (state != "0A" || std::stoul(local.substr(local.find(':') + 1), nullptr, 16) != port) {
      continue;
    }
    return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
  }
  return std::nullopt;
}

std::size_t open_descriptors(pid_t pid) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

TEST(RuntimeHostile, ApprovalPageFloodLeavesThePrivateSocketServing) {
  raise_descriptor_limit();
  RuntimeProcess runtime;
  // Far fewer descriptors than the flood below: it must not be able to take them all.
  runtime.set_descriptor_limit(256, 256);
  ASSERT_TRUE(runtime.start()) << runtime.log();
  std::uint16_t port = runtime.approval_port();

  std::vector<RawConnection> flood;
  for (int address = 2; address < 27; ++address) {
    for (int i = 0; i < 16; ++i) {
      flood.push_back(RawConnection::tcp_loopback(port, "127.0.0." + std::to_string(address)));
      ASSERT_TRUE(flood.back().connected());
    }
  }
  // Until the runtime has taken in the whole flood, or as much of it as it could.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (accept_queue(port).value_or(0) > 0 && open_descriptors(runtime.pid()) < 250 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Answered while the flood is held, well before its connections time out.
    auto probe = RawConnection::unix_socket(runtime.socket_path());
    probe.set_read_timeout(std::chrono::seconds(15));
    probe.send(build_request("GET", "/local/v1/info", {}, ""));
    auto answer = probe.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
  // The page itself still answers a person who opens it now.
  auto page = RawConnection::tcp_loopback(port);
  page.send(build_request("GET", "/activate", {{"Host", host_of(port)}}, ""));
  auto form = page.read_response();
  ASSERT_TRUE(form);
  EXPECT_EQ(form->status, 200);
  // The oldest of the held connections were closed to make room.
  EXPECT_TRUE(flood.front().closed_by_peer());
}

TEST(RuntimeHostile, StartsWithTheSoftDescriptorLimitRaisedToTheHardOne) {
  RuntimeProcess runtime;
  runtime.set_descriptor_limit(128, 2048);
  ASSERT_TRUE(runtime.start()) << runtime.log();
  std::ifstream limits("/proc/" + std::to_string(runtime.pid()) + "/limits");
  std::string line;
  std::string open_files;
  while (std::getline(limits, line)) {
    if (line.rfind("Max open files", 0) == 0) open_files = line;
  }
  std::istringstream fields(open_files.substr(std::string("Max open files").size()));
  std::string soft, hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "2048") << open_files;
  EXPECT_EQ(hard, "2048") << open_files;
}

TEST(RuntimeHostile, OneAddressCannotHoldMoreThanItsShareOfThePage) {
  RuntimeProcess runtime;
  ASSERT_TRUE(runtime.start()) << runtime.log();
  std::uint16_t port = runtime.approval_port();
  auto neighbour = RawConnection::tcp_loopback(port, "127.0.0.3");
  std::vector<RawConnection> held;
  for (int i = 0; i < 20; ++i) held.push_back(RawConnection::tcp_loopback(port, "127.0.0.2"));
  // Sixteen per address: the four oldest of this address are closed, nobody else's.
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(held[i].closed_by_peer());
  }
  std::string request = build_request("GET", "/activate", {{"Host", host_of(port)}}, "");
  for (RawConnection* still : {&neighbour, &held[4], &held[19]}) {
    ASSERT_TRUE(still->send(request));
    auto answer = still->read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
  }
}

TEST(RuntimeHostile, WrongCodesAreLimitedPerAddressAndNeverHoldUpTheSignIn) {
  RuntimeProcess runtime;
  ASSERT_TRUE(runtime.start()) << runtime.log();
  auto grant = call(runtime.socket_path(), "POST", "/v1/auth/device", Json::object()).json();
  std::string code = grant["user_code"];
  std::uint16_t port = runtime.approval_port();
  auto poll = [&](const Json& g) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500) * g["interval"].get<int>());
    return call(runtime.socket_path(), "POST", "/v1/auth/device/token",
                Json{{"device_code", g["device_code"]}});
  };

  struct Try {
    const char* address;
    bool right_code;
    int status;
  };
  // Five wrong codes per address; a limited address is not told whether a code is right.
  const Try tries[] = {
      {"127.0.0.2", false, 400}, {"127.0.0.2", false, 400}, {"127.0.0.2", false, 400},
      {"127.0.0.2", false, 400}, {"127.0.0.2", false, 400}, {"127.0.0.2", false, 429},
      {"127.0.0.2", true, 429},  {"127.0.0.4", false, 400}, {"127.0.0.4", false, 400},
      {"127.0.0.4", false, 400}, {"127.0.0.4", false, 400}, {"127.0.0.4", false, 400},
  };
  std::string retry;
  for (std::size_t i = 0; i < std::size(tries); ++i) {
    const auto& t = tries[i];
    SCOPED_TRACE(std::to_string(i) + " from " + t.address);
    Visitor visitor(port, t.address);
    auto answer = visitor.decide(t.right_code ? code : "AAAA-AAAA");
    EXPECT_EQ(answer.status, t.status);
    if (t.status == 429) {
      EXPECT_NE(answer.body.find("Too many wrong codes"), std::string::npos);
      retry = answer.header("retry-after").value_or("");
      ASSERT_FALSE(retry.empty());
      EXPECT_GE(std::stoi(retry), 1);
    }
  }
  // A refused right code approved nothing.
  EXPECT_EQ(poll(grant).error_code(), "authorization_pending");
  // However many wrong codes were tried, the right one from an address that tried none
  // signs in.
  EXPECT_EQ(Visitor(port, "127.0.0.5").decide(code).status, 200);
  EXPECT_EQ(poll(grant).status, 200);

  // The limited address signs in with the right code once it has waited as told.
  auto next = call(runtime.socket_path(), "POST", "/v1/auth/device", Json::object()).json();
  std::this_thread::sleep_for(std::chrono::seconds(std::stoi(retry)));
  EXPECT_EQ(Visitor(port, "127.0.0.2").decide(next["user_code"]).status, 200);
  EXPECT_EQ(poll(next).status, 200);
}

TEST(RuntimeHostile, ApprovalPageWantsExactlyOneHost) {
  RuntimeProcess runtime;
  ASSERT_TRUE(runtime.start()) << runtime.log();
  std::uint16_t port = runtime.approval_port();
  std::string host = host_of(port);
  struct Case {
    const char* title;
    std::string head;
    int status;
  };
  const Case cases[] = {
      {"one host", "Host: " + host + "\r\n", 200},
      {"the same host twice", "Host: " + host + "\r\nHost: " + host + "\r\n", 400},
      {"this host, then another", "Host: " + host + "\r\nHost: attacker.example\r\n", 400},
      {"no host", "", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    auto connection = RawConnection::tcp_loopback(port);
    connection.send("GET /activate HTTP/1.1\r\n" + c.head + "\r\n");
    auto answer = connection.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
  }
}

TEST(RuntimeHostile, ALowDescriptorLimitLeavesTheOwnerRoom) {
  raise_descriptor_limit();
  RuntimeProcess runtime;
  runtime.set_descriptor_limit(64, 64);
  ASSERT_TRUE(runtime.start()) << runtime.log();
  std::uint16_t port = runtime.approval_port();
  // As many connections to the page as it takes in, from several addresses...
  std::vector<RawConnection> held;
  for (int address = 2; address < 7; ++address) {
    for (int i = 0; i < 16; ++i) {
      held.push_back(RawConnection::tcp_loopback(port, "127.0.0." + std::to_string(address)));
      ASSERT_TRUE(held.back().connected());
    }
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (accept_queue(port).value_or(0) > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // ...and silent ones to the private socket.
  for (int i = 0; i < 64; ++i) {
    held.push_back(RawConnection::unix_socket(runtime.socket_path()));
    ASSERT_TRUE(held.back().connected());
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    auto probe = RawConnection::unix_socket(runtime.socket_path());
    probe.set_read_timeout(std::chrono::seconds(15));
    ASSERT_TRUE(probe.send(build_request("GET", "/local/v1/info", {}, "")));
    auto answer = probe.read_response();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    auto grant = call(runtime.socket_path(), "POST", "/v1/auth/device", Json::object());
    EXPECT_EQ(grant.status, 200) << grant.error_code();
  }
  EXPECT_EQ(runtime.log().find("accept failed"), std::string::npos) << runtime.log();
}

}  // namespace
}  // namespace orvak::runtime::test
