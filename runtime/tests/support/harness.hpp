#pragma once
// Test support for the stand-in runtime: a temporary private home, the daemon as a
// child process, a small raw HTTP/1.1 client over its socket and over TCP, the sign-in
// through the approval page, and seeding a database before the daemon starts.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api_types.hpp"
#include "orvak/json.hpp"
#include "seed.hpp"

namespace orvak::runtime::test {

inline constexpr const char* kApiBase = "https://api.test.example";

// A private temporary directory (mode 0700), removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct HttpResponse {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(const std::string& name) const;
  std::size_t header_count(const std::string& name) const;
  std::string error_code() const { return header("x-orvak-error-code").value_or(""); }
  Json json() const;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

std::string build_request(const std::string& method, const std::string& target,
                          const HeaderList& headers, const std::string& body);

// One client connection; every read gives up after a few seconds instead of hanging.
class RawConnection {
 public:
  static RawConnection unix_socket(const std::filesystem::path& path);
  // From the loopback source address given, e.g. "127.0.0.2" (any of 127/8 is local).
  static RawConnection tcp_loopback(std::uint16_t port, const std::string& source = "");
  RawConnection(RawConnection&& other) noexcept;
  ~RawConnection();

  bool connected() const { return fd_ >= 0; }
  bool send(const std::string& bytes);
  // One response; none when the peer closed or sent nothing parseable.
  std::optional<HttpResponse> read_response();
  // True when the peer closes without sending anything more.
  bool closed_by_peer();
  int fd() const { return fd_; }
  // Reads give up after this long (a few seconds by default).
  void set_read_timeout(std::chrono::seconds timeout);

 private:
  explicit RawConnection(int fd) : fd_(fd) {}
  bool fill();
  int fd_ = -1;
  std::string buffer_;
};

// The daemon as a child process in a private temporary home.
class RuntimeProcess {
 public:
  explicit RuntimeProcess(std::vector<std::string> args = {});
  ~RuntimeProcess();

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path state_dir() const { return dir_.path() / "state"; }
  std::filesystem::path config_dir() const { return dir_.path() / "config"; }
  std::filesystem::path socket_path() const { return state_dir() / "daemon.sock"; }
  std::filesystem::path database() const { return state_dir() / "runtime.sqlite3"; }

  // The child's soft and hard descriptor limits (before start()).
  void set_descriptor_limit(unsigned soft, unsigned hard) {
    descriptor_limit_ = std::to_string(soft) + ":" + std::to_string(hard);
  }
  // Extra environment variables for the child (before start()).
  void set_env(const std::string& name, const std::string& value) { env_[name] = value; }

  // Starts the child and waits until it answers the probe; false if it exited.
  bool start();
  // Starts the child and waits for it to exit by itself (a refusal); its status.
  int run_to_exit();
  // Sends a signal and waits; the exit status (or 128 + signal when killed).
  int stop(int signal_number);
  pid_t pid() const { return pid_; }
  std::string log() const;
  std::uint16_t approval_port() const;

 private:
  pid_t spawn();
  int wait_exit();

  TempDir dir_;
  std::filesystem::path home_;
  std::vector<std::string> args_;
  std::map<std::string, std::string> env_;
  pid_t pid_ = -1;
  std::string descriptor_limit_;
};

// The body of an answer from Router::handle, whether still a document or already written.
std::optional<Json> document(const ApiResponse& answer);

// One call as the program makes it: probe on a fresh connection, then the request
// with "Connection: close". Adds the API base, and the token when given.
HttpResponse call(const std::filesystem::path& socket, const std::string& method,
                  const std::string& target, const std::optional<Json>& body = std::nullopt,
                  const std::optional<std::string>& token = std::nullopt,
                  const HeaderList& extra = {});

// A signed-in session through device authorization and the approval page.
std::string sign_in(const RuntimeProcess& runtime);
// Approves a pending sign-in's user code on the approval page, as its user would.
void approve(const RuntimeProcess& runtime, const std::string& user_code);

// Fills a database before the daemon starts. The file is created private.
void seed_database(const std::filesystem::path& database, const std::function<void(Seeder&)>& fill,
                   const std::string& api_base = kApiBase);
// A token stored straight into the database; a negative lifetime gives an expired one.
std::string seed_token(const std::filesystem::path& database, std::int64_t lifetime_s,
                       const std::string& api_base = kApiBase);

}  // namespace orvak::runtime::test
