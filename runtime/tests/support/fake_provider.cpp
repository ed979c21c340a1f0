/*
 * Serves scripted HTTP answers on a loopback port from one background thread. The constructor
 * binds, learns its port and starts the thread, which handles one connection at a time: it reads a
 * request, records it, asks the handler for an answer and closes the connection. The recorded
 * calls are shared with the test's thread and guarded by a mutex.
 */
#include "fake_provider.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

namespace orvak::runtime::test {

FakeProvider::FakeProvider(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one and getsockname reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("fake provider cannot listen");
  }
  socklen_t length = sizeof(address);
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, once the listening socket and port are in place.
  thread_ = std::thread([this] { serve(); });
}

// On Linux, shutdown wakes the blocked accept, which ends serve(). The descriptor is closed after
// the join, so its number cannot be reused while the thread still needs it.
FakeProvider::~FakeProvider() {
  ::shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  ::close(listen_fd_);
}

std::vector<ProviderCall> FakeProvider::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

void FakeProvider::serve() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    std::string head;
    char chunk[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
      if (n <= 0) break;
      head.append(chunk, static_cast<std::size_t>(n));
    }
    ProviderCall call;
    std::istringstream lines(head);
    std::string line;
    std::getline(lines, line);
    std::istringstream request_line(line);
    request_line >> call.method >> call.target;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      // Lower-cased because the map is case-sensitive and the lookup below asks for
      // "content-length".
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      call.headers[name] = value;
    }
    std::size_t length = 0;
    if (auto it = call.headers.find("content-length"); it != call.headers.end()) {
      length = std::stoul(it->second);
    }
    call.body = head.substr(head.find("\r\n\r\n") == std::string::npos ? head.size()
                                                                       : head.find("\r\n\r\n") + 4);
    // The header reads may already have brought part of the body: with a length of 10 and 4 bytes
    // here, 6 more are awaited.
    while (call.body.size() < length) {
      ssize_t n = ::recv(fd, chunk, sizeof(chunk), 0);
      if (n <= 0) break;
      call.body.append(chunk, static_cast<std::size_t>(n));
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Recorded before the handler runs and with the lock released again, so a handler may itself
      // use calls().
      calls_.push_back(call);
    }
    ProviderAnswer answer = handler_(call);
    std::string response = "HTTP/1.1 " + std::to_string(answer.status) +
                           " X\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n" +
                           answer.body;
    ::send(fd, response.data(), response.size(), MSG_NOSIGNAL);
    ::close(fd);
  }
}

}  // namespace orvak::runtime::test
