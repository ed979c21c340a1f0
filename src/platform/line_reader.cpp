/*
 * Splits a descriptor's bytes into lines on its own thread, where both callbacks also run. The
 * loop polls the input together with an eventfd that stop() writes to, and the destructor stops
 * and joins before closing that eventfd.
 */
#include "platform/line_reader.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tolvi::platform {

LineReader::LineReader(int fd, std::function<void(std::string)> on_line,
                       std::function<void()> on_end)
    : fd_(fd), on_line_(std::move(on_line)), on_end_(std::move(on_end)) {
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Started last, because loop() uses the callbacks and stop_fd_ at once.
  thread_ = std::thread([this] { loop(); });
}

LineReader::~LineReader() {
  stop();
  if (thread_.joinable()) thread_.join();
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

void LineReader::stop() {
  if (stop_fd_ < 0) return;
  std::uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
}

void LineReader::loop() {
  std::string pending;
  char buffer[65536];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, stop_fd_ >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Checked before reading, so stop() wins over waiting input; returning skips on_end_ and drops
    // any partial line.
    if (stop_fd_ >= 0 && fds[1].revents) return;
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (n == 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      on_line_(pending.substr(start, nl - start));
    pending.erase(0, start);
  }
  // End of input or a read failure still delivers an unterminated last line.
  if (!pending.empty()) on_line_(std::move(pending));
  on_end_();
}

}  // namespace tolvi::platform
