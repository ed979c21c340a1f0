// The floors of the call benchmarks: a plain blocking client doing the probe-plus-request
// exchange over a UNIX socket, against the runtime or against a trivial echo server.
//
//   raw_exchange runtime STATE_DIR TOKEN CALLS [PATH]   probe + a local read of PATH (default
//                                                       /local/v1/unread) to the runtime
//   raw_exchange echo CALLS                             the same exchange against a fixed answer
//
// Prints one JSON line: {"calls", "p50_us", "p99_us", "mean_us", "cpu_us_per_call",
// "switches_per_call"}.

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Closes its descriptor when it goes out of scope. Copying is deleted because two owners would
// close the same number twice. A negative value means none, so a failed connect or accept can be
// wrapped first and tested after.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A write may take only part of the text, so each pass goes on from `done`. A closed peer shows up
// here as a false return, because main ignores SIGPIPE.
bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads one response: the header and, when it gives one, a Content-Length body; without
// a length, everything up to the end of the stream.
bool read_response(int fd, std::string& buffer) {
  // Bytes beyond the end of the previous response are lost here, so a caller must read one answer
  // before it sends the next request.
  buffer.clear();
  char chunk[16384];
  std::size_t header_end = std::string::npos;
  // -1 stands for no stated length. A stated 0 is different: that response is complete at its
  // blank line.
  long length = -1;
  for (;;) {
    // The search runs over the whole buffer after each read, so a blank line split between two
    // reads is still found.
    if (header_end == std::string::npos) {
      header_end = buffer.find("\r\n\r\n");
      if (header_end != std::string::npos) {
        std::string head = buffer.substr(0, header_end);
        // Header names may come in either case. Only the copy is lowered, since exchange compares
        // the status line in the buffer as it was sent.
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto at = head.find("\r\ncontent-length:");
        // 17 is the length of the searched text, its line break and colon included; strtol skips
        // the space after it. The leading line break keeps a longer name that merely ends in
        // content-length from matching.
        if (at != std::string::npos) length = std::strtol(head.c_str() + at + 17, nullptr, 10);
      }
    }
    // Tested before reading again: a peer that keeps the connection open sends no end of stream,
    // and another read would block. With a length of 2 the response is complete at header_end + 6
    // bytes.
    if (header_end != std::string::npos && length >= 0 &&
        buffer.size() >= header_end + 4 + static_cast<std::size_t>(length))
      return true;
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) return false;
    if (n == 0) return header_end != std::string::npos;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

int connect_to(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One whole call on a new connection: connect, check the peer, probe, then send the request on the
// same socket. Both answers must have status 200. The last answer stays in `buffer`, where measure
// finds it for its error message.
bool exchange(const std::string& path, const std::string& probe, const std::string& request,
              std::string& buffer) {
  Fd socket(connect_to(path));
  if (socket.fd < 0) return false;
  ucred peer{};
  socklen_t size = sizeof peer;
  // The peer must run as the same user before anything is sent, as the request may carry the
  // bearer token.
  if (::getsockopt(socket.fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid())
    return false;
  if (!write_all(socket.fd, probe) || !read_response(socket.fd, buffer)) return false;
  if (buffer.compare(0, 12, "HTTP/1.1 200") != 0) return false;
  if (!write_all(socket.fd, request) || !read_response(socket.fd, buffer)) return false;
  return buffer.compare(0, 12, "HTTP/1.1 200") == 0;
}

// User plus system time of this process alone. RUSAGE_SELF leaves children out, so the forked echo
// server's work is not counted.
double cpu_us() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec * 1e6 + usage.ru_utime.tv_usec + usage.ru_stime.tv_sec * 1e6 +
         usage.ru_stime.tv_usec;
}

long context_switches() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

int measure(const std::string& path, const std::string& probe, const std::string& request,
            int calls) {
  std::string buffer;
  // Untimed warm-up of a tenth of the calls plus one, at most 200: 100 calls give 11, 5000 give
  // 200.
  for (int i = 0; i < std::min(calls / 10 + 1, 200); ++i)
    if (!exchange(path, probe, request, buffer)) {
      std::fprintf(stderr, "raw_exchange: the exchange failed: %.200s\n", buffer.c_str());
      return 1;
    }
  std::vector<double> times;
  // Reserved ahead so that growing the vector adds no work between the two CPU readings.
  times.reserve(static_cast<std::size_t>(calls));
  double cpu_before = cpu_us();
  long switches_before = context_switches();
  for (int i = 0; i < calls; ++i) {
    auto start = Clock::now();
    if (!exchange(path, probe, request, buffer)) {
      std::fprintf(stderr, "raw_exchange: the exchange failed: %.200s\n", buffer.c_str());
      return 1;
    }
    // The time covers everything from connect to close, since exchange closes its socket before it
    // returns.
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  double cpu = (cpu_us() - cpu_before) / calls;
  double switches = static_cast<double>(context_switches() - switches_before) / calls;
  double mean = 0;
  for (double t : times) mean += t / calls;
  // Percentiles are picked by index from the sorted times: with 1000 calls, p50 is element 500 and
  // p99 element 990.
  std::sort(times.begin(), times.end());
  std::printf(
      "{\"calls\": %d, \"p50_us\": %.1f, \"p99_us\": %.1f, \"mean_us\": %.1f, "
      "\"cpu_us_per_call\": %.1f, \"switches_per_call\": %.1f}\n",
      calls, times[times.size() / 2], times[times.size() * 99 / 100], mean, cpu, switches);
  return 0;
}

// One connection at a time: a fixed answer to the probe, then one that closes.
[[noreturn]] void serve_echo(int listener) {
  // The stated length lets the client finish reading while the connection stays open for its
  // second request.
  static const std::string kProbeAnswer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nx-orvak-daemon-protocol: 1\r\n"
      "Content-Length: 2\r\n\r\n{}";
  static const std::string kAnswer =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nx-orvak-daemon-protocol: 1\r\n"
      "Connection: close\r\nContent-Length: 18\r\n\r\n{\"unread_count\":0}";
  std::string buffer;
  char chunk[4096];
  for (;;) {
    Fd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.fd < 0) continue;
    // Requests are not inspected: the first header block gets the probe's answer and the second
    // the final one. Clearing the buffer between them loses nothing, as the client waits for each
    // answer.
    for (const std::string* answer : {&kProbeAnswer, &kAnswer}) {
      buffer.clear();
      while (buffer.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::read(connection.fd, chunk, sizeof chunk);
        if (n <= 0) break;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      if (!write_all(connection.fd, *answer)) break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "runtime" && (argc == 5 || argc == 6)) {
    std::string target = argc == 6 ? argv[5] : "/local/v1/unread";
    std::string path = std::string(argv[2]) + "/daemon.sock";
    // Unlike the request below, the probe does not ask for the connection to be closed, because
    // that request follows on it.
    std::string probe = "GET /local/v1/info HTTP/1.1\r\nHost: orvak-daemon\r\n\r\n";
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: orvak-daemon\r\n" +
                          "Connection: close\r\nAccept: application/json\r\n" +
                          "x-orvak-api-base: https://api.tolvi.app\r\n" + "Authorization: Bearer " +
                          argv[3] + "\r\nx-orvak-expect-actor: human\r\n" +
                          "x-orvak-local-read: snapshot\r\n\r\n";
    return measure(path, probe, request, std::atoi(argv[4]));
  }
  if (mode == "echo" && argc == 3) {
    // A writable array, since mkdtemp puts the real name in place of the X's.
    char dir[] = "/tmp/raw-exchange-XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    std::string path = std::string(dir) + "/echo.sock";
    int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // Bound and listening before the fork, so the client's first connect succeeds even if the
    // child has not reached accept yet.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        ::listen(listener, 64)) {
      std::perror("raw_exchange: echo server");
      return 1;
    }
    pid_t server = ::fork();
    if (server == 0) serve_echo(listener);
    ::close(listener);
    std::string probe = "GET /local/v1/info HTTP/1.1\r\nHost: orvak-daemon\r\n\r\n";
    std::string request =
        "GET /local/v1/unread HTTP/1.1\r\nHost: orvak-daemon\r\nConnection: close\r\n"
        "Accept: application/json\r\n\r\n";
    // The status is kept rather than returned at once, so a failed run is cleaned up too. The
    // server loops until it is killed, and the socket file must go before rmdir, which needs an
    // empty directory.
    int status = measure(path, probe, request, std::atoi(argv[2]));
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    ::unlink(path.c_str());
    ::rmdir(dir);
    return status;
  }
  std::fprintf(stderr, "usage: raw_exchange runtime STATE_DIR TOKEN CALLS [PATH] | echo CALLS\n");
  return 2;
}
