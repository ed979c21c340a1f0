#pragma once
// Closing a connection after an early answer (413, 400, ...) while its client may still
// be writing the request: the write side is shut so that the answer is complete, and
// what the client still sends is read and dropped, for a bounded time and number of
// bytes, so that its writes do not fail before it gets to read the answer.

#include <array>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>

namespace orvak::runtime {

inline constexpr std::chrono::seconds kLingerTime{3};
inline constexpr std::size_t kLingerBytes = 2 * 1024 * 1024;

template <class Socket>
boost::asio::awaitable<void> lingering_close(std::shared_ptr<Socket> socket) {
  namespace asio = boost::asio;
  boost::system::error_code ec;
  socket->shutdown(Socket::shutdown_send, ec);
  asio::steady_timer timer(socket->get_executor(), kLingerTime);
  timer.async_wait([socket](boost::system::error_code expired) {
    boost::system::error_code ignored;
    if (!expired) socket->close(ignored);
  });
  std::array<char, 16 * 1024> dropped;
  std::size_t read = 0;
  while (!ec && read < kLingerBytes) {
    read += co_await socket->async_read_some(asio::buffer(dropped),
                                             asio::redirect_error(asio::use_awaitable, ec));
  }
  timer.cancel();
  socket->close(ec);
}

}  // namespace orvak::runtime
