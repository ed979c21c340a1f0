#pragma once
// The device-authorization approval page on a loopback port: the user types the code
// shown by the program and approves or denies the sign-in. Posts must come from the
// page itself (a one-time form token bound to a cookie, and the page's own origin).
// Every local account can reach the port, but only the runtime's own account is served:
// another account's connection gets a short refusal as soon as its account is known and
// holds nothing of the page's. The account is looked up off the accept loop, a few
// connections at a time, each with one kernel query. The owner's connections are capped
// (total and per address), and wrong codes are rate-limited per address.

#include <sys/types.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "approval_limits.hpp"
#include "connection_limits.hpp"
#include "peer_owner.hpp"
#include "store.hpp"

namespace orvak::runtime {

class ApprovalPage {
 public:
  // At most max_connections at once, fewer when descriptors are scarce.
  ApprovalPage(boost::asio::io_context& io, Store& store,
               std::size_t max_connections = kApprovalSlots.total);
  // Listens on 127.0.0.1 at the port (0: any free port); the error text on failure.
  std::optional<std::string> listen(std::uint16_t port);
  std::uint16_t port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void start();
  void stop();

  struct Answer {
    unsigned status = 200;
    std::string body;
    std::string set_cookie;
    std::string retry_after;
  };
  // One request of the page from the client at this address; public for the server loop.
  Answer answer(const std::string& client, const std::string& method, const std::string& target,
                const std::string& host, const std::string& origin_header,
                const std::string& fetch_site, const std::string& cookie,
                const std::string& content_type, const std::string& body);

  using Connections = ConnectionTable<boost::asio::ip::tcp::socket>;
  Connections& connections() { return connections_; }

 private:
  std::string new_form_token();
  bool take_form_token(const std::string& token);
  Answer form_page(unsigned status, const std::string& notice);
  boost::asio::awaitable<void> accept_loop();
  // Serves the connection if the owner's, refuses it otherwise; on checker_.
  void check(boost::asio::ip::tcp::socket socket);

  boost::asio::io_context& io_;
  Store& store_;
  boost::asio::ip::tcp::acceptor acceptor_;
  // Woken when a lookup ends; with checking_, used on the acceptor's strand only.
  boost::asio::steady_timer lookup_done_;
  std::size_t checking_ = 0;
  boost::asio::strand<boost::asio::io_context::executor_type> checker_;
  PeerLookup lookup_;  // on checker_ only
  std::uint16_t port_ = 0;
  uid_t account_;  // the only account served
  std::mutex mutex_;
  FormTokens form_tokens_;
  CodeAttempts code_attempts_;
  Connections connections_;
};

}  // namespace orvak::runtime
