/*
 * Runs the daemon as a child process in a temporary directory and talks to it over raw sockets.
 * RuntimeProcess builds the command line and environment, waits until the daemon answers, and
 * collects its exit status and log. RawConnection sends hand-built requests and parses the
 * replies, and call, sign_in and approve build complete exchanges on top of it. The seed functions
 * bypass the daemon and write to its database directly, with permissions it accepts.
 */
#include "harness.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "auth.hpp"
#include "store.hpp"

extern char** environ;

namespace orvak::runtime::test {

namespace {

// Changes ASCII letters only, whatever the locale, which is all that header names need.
std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

void set_timeouts(int fd) {
  // Generous: a sanitizer build on a loaded machine takes seconds over a 16 MiB body.
  timeval tv{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An unset and an empty TMPDIR both fall back to /tmp.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvak-runtime-test.XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated buffer.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
  path_ = buffer.data();
  ::chmod(path_.c_str(), 0700);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The overload with an error code reports a failed removal there, so the destructor does not
  // throw because of it.
  std::filesystem::remove_all(path_, ec);
}

// read_response stores names in lower case, so lower-casing the question makes the lookup ignore
// case.
std::optional<std::string> HttpResponse::header(const std::string& name) const {
  auto it = headers.find(lower(name));
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::size_t HttpResponse::header_count(const std::string& name) const {
  return headers.count(lower(name));
}

// A body that does not parse becomes a default Json, so a test fails at its comparison.
Json HttpResponse::json() const {
  auto parsed = read_json(body);
  if (!parsed.ok()) return Json();
  return parsed.value();
}

// Adds what the caller left out: a Host header, and a Content-Length taken from the body. Callers
// should not pass a length themselves, since it would then appear twice.
std::string build_request(const std::string& method, const std::string& target,
                          const HeaderList& headers, const std::string& body) {
  std::string out = method + " " + target + " HTTP/1.1\r\n";
  bool host = false;
  for (const auto& [name, value] : headers) {
    if (lower(name) == "host") host = true;
    out += name + ": " + value + "\r\n";
  }
  if (!host) out += "Host: orvak\r\n";
  // An empty POST or PUT still states "Content-Length: 0", so the server knows not to wait for a
  // body. A GET without a body sends no length.
  if (!body.empty() || method == "POST" || method == "PUT") {
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  out += "\r\n";
  out += body;
  return out;
}

// A failed connect gives a connection with descriptor -1 and no exception. start() relies on this
// while the daemon is not listening yet.
RawConnection RawConnection::unix_socket(const std::filesystem::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return RawConnection(-1);
  }
  set_timeouts(fd);
  return RawConnection(fd);
}

RawConnection RawConnection::tcp_loopback(std::uint16_t port, const std::string& source) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A given source address makes the request come from there, for example 127.0.0.2. The port
  // stays 0, so the kernel chooses one.
  if (!source.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
      ::close(fd);
      return RawConnection(-1);
    }
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return RawConnection(-1);
  }
  set_timeouts(fd);
  return RawConnection(fd);
}

void RawConnection::set_read_timeout(std::chrono::seconds timeout) {
  timeval tv{static_cast<time_t>(timeout.count()), 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

RawConnection::RawConnection(RawConnection&& other) noexcept
    : fd_(other.fd_), buffer_(std::move(other.buffer_)) {
  // Leaves the moved-from object without a descriptor, so the socket is closed once and not twice.
  other.fd_ = -1;
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

// send may take only part of the data, so the loop continues from where it stopped. MSG_NOSIGNAL
// turns a closed peer into a false result; otherwise SIGPIPE could end the whole test program.
bool RawConnection::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// End of stream, an error and an expired timeout all give false, so callers cannot tell them
// apart.
bool RawConnection::fill() {
  char chunk[65536];
  ssize_t n = ::recv(fd_, chunk, sizeof(chunk), 0);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// Reads one response and leaves any bytes after it in buffer_ for the next call. This is what lets
// call() send two requests over one connection. Gives nullopt if the header or a body of stated
// length does not arrive in full.
std::optional<HttpResponse> RawConnection::read_response() {
  std::size_t end;
  while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return std::nullopt;
  }
  std::string head = buffer_.substr(0, end);
  buffer_.erase(0, end + 4);
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);
  HttpResponse response;
  // In "HTTP/1.1 200 OK" the status takes positions 9 to 11, so a usable line has at least 12
  // characters.
  if (line.size() < 12 || line.rfind("HTTP/1.", 0) != 0) return std::nullopt;
  response.status = std::stoi(line.substr(9, 3));
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    response.headers.emplace(lower(line.substr(0, colon)), value);
  }
  // These statuses have no body. Without this return, a 204 without a length would be read until
  // the peer closes or the timeout expires.
  if (response.status == 204 || response.status == 304) return response;
  if (auto length = response.header("content-length")) {
    std::size_t size = std::stoul(*length);
    while (buffer_.size() < size) {
      if (!fill()) return std::nullopt;
    }
    response.body = buffer_.substr(0, size);
    buffer_.erase(0, size);
  } else {
    // Without a length, the body is whatever arrives until the stream ends.
    while (fill()) {
    }
    response.body = std::move(buffer_);
    buffer_.clear();
  }
  return response;
}

// Only an orderly close makes recv return 0. Unread bytes, an error or an expired timeout count as
// not closed, and the call may block for as long as the read timeout.
bool RawConnection::closed_by_peer() {
  if (!buffer_.empty()) return false;
  char c;
  ssize_t n = ::recv(fd_, &c, 1, 0);
  return n == 0;
}

RuntimeProcess::RuntimeProcess(std::vector<std::string> args) : args_(std::move(args)) {
  home_ = dir_.path() / "home";
  std::filesystem::create_directories(home_);
  ::chmod(home_.c_str(), 0700);
}

// The kill also waits for the child, so it is gone before the members, among them the temporary
// directory, are destroyed.
RuntimeProcess::~RuntimeProcess() {
  if (pid_ > 0) stop(SIGKILL);
}

pid_t RuntimeProcess::spawn() {
  std::vector<std::string> argv_text;
  if (!descriptor_limit_.empty()) {
    // prlimit sets the limits and then becomes the daemon (same process).
    argv_text = {"/usr/bin/prlimit", "--nofile=" + descriptor_limit_, "--"};
  }
  argv_text.push_back(ORVAK_RUNTIME_BINARY);
  bool has_interval = false;
  for (const auto& a : args_) has_interval = has_interval || a == "--poll-interval";
  // Gives tests a short interval to sleep through, unless they pass their own. The check matches
  // the exact word, so "--poll-interval=5" would not count as an interval.
  if (!has_interval) argv_text.insert(argv_text.end(), {"--poll-interval", "1"});
  argv_text.insert(argv_text.end(), args_.begin(), args_.end());

  // The environment is built from scratch, so settings of the developer's shell do not reach the
  // daemon. PATH and the sanitizer options are the exceptions copied below.
  std::map<std::string, std::string> env{{"HOME", home_.string()},
                                         {"ORVAK_DAEMON_STATE_DIR", state_dir().string()},
                                         {"ORVAK_CONFIG_DIR", config_dir().string()},
                                         {"TZ", "UTC"},
                                         {"LANG", "C.UTF-8"}};
  for (const char* name : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  // Applied last, so set_env can replace any default, including the state directory.
  for (const auto& [k, v] : env_) env[k] = v;

  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> argv;
  // The pointers refer into the strings of argv_text and env_text, so neither vector may change or
  // go away before posix_spawn returns.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::string log_path = (dir_.path() / "runtime.log").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The log is opened for appending, so after a restart log() still has the output of the earlier
  // run.
  posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so argv[0] has to be a path to the program.
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("posix_spawn failed");
  return pid;
}

// Waits until the daemon really serves: an info request must return 200 within about 30 seconds,
// tried again after 20 ms. If the child exits first, this returns false at once. pid_ is then
// reset, because the process has been reaped and its number may be reused.
bool RuntimeProcess::start() {
  pid_ = spawn();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    auto connection = RawConnection::unix_socket(socket_path());
    if (connection.connected() && connection.send(build_request("GET", "/local/v1/info", {}, ""))) {
      auto response = connection.read_response();
      if (response && response->status == 200) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int RuntimeProcess::run_to_exit() {
  pid_ = spawn();
  return wait_exit();
}

// Returns the exit code, or 128 plus the signal number if a signal ended the child. A daemon that
// hangs for 30 seconds is killed here and gives 128 + 9 = 137, so it cannot pass for a normal
// refusal.
int RuntimeProcess::wait_exit() {
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int RuntimeProcess::stop(int signal_number) {
  // Besides reporting that nothing runs, this keeps pid_ = -1 away from kill, where -1 means every
  // process the user may signal.
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal_number);
  return wait_exit();
}

std::string RuntimeProcess::log() const {
  std::ifstream in(dir_.path() / "runtime.log");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::uint16_t RuntimeProcess::approval_port() const {
  std::smatch match;
  std::string text = log();
  if (!std::regex_search(text, match,
                         std::regex("approval page http://127\\.0\\.0\\.1:([0-9]+)"))) {
    return 0;
  }
  return static_cast<std::uint16_t>(std::stoi(match[1]));
}

// Makes one request on a new connection, after a probe on the same connection has shown that the
// daemon answers. Transport failures throw; an HTTP error status is returned like any other
// answer, so tests can check it.
HttpResponse call(const std::filesystem::path& socket, const std::string& method,
                  const std::string& target, const std::optional<Json>& body,
                  const std::optional<std::string>& token, const HeaderList& extra) {
  auto connection = RawConnection::unix_socket(socket);
  if (!connection.connected()) throw std::runtime_error("cannot connect to the runtime");
  connection.send(build_request("GET", "/local/v1/info", {}, ""));
  auto probe = connection.read_response();
  if (!probe || probe->status != 200) throw std::runtime_error("probe failed");
  HeaderList headers{
      {"Connection", "close"}, {"Accept", "application/json"}, {"x-orvak-api-base", kApiBase}};
  if (token) {
    headers.emplace_back("Authorization", "Bearer " + *token);
    // Sent together with the token, never without it.
    headers.emplace_back("x-orvak-expect-actor", "human");
  }
  for (const auto& h : extra) headers.push_back(h);
  std::string text;
  if (body) {
    headers.emplace_back("Content-Type", "application/json");
    text = write_json(*body);
  }
  connection.send(build_request(method, target, headers, text));
  auto response = connection.read_response();
  if (!response) throw std::runtime_error("no response to " + method + " " + target);
  return *response;
}

// Goes through the whole device flow and returns the token. The poll comes after the approval and
// is the first for its grant, so there is no interval to wait out.
std::string sign_in(const RuntimeProcess& runtime) {
  auto grant = call(runtime.socket_path(), "POST", "/v1/auth/device", Json::object()).json();
  approve(runtime, grant["user_code"].get<std::string>());
  auto answer = call(runtime.socket_path(), "POST", "/v1/auth/device/token",
                     Json{{"device_code", grant["device_code"]}});
  if (answer.status != 200) throw std::runtime_error("token poll failed: " + answer.error_code());
  return answer.json()["token"].get<std::string>();
}

// Loads the form and posts it back over a second connection. The form token, cookie and Origin
// must all belong to the page, since the approval page refuses posts that lack them. Failures
// throw, which ends the calling test.
void approve(const RuntimeProcess& runtime, const std::string& user_code) {
  std::uint16_t port = runtime.approval_port();
  std::string host = "127.0.0.1:" + std::to_string(port);

  auto page = RawConnection::tcp_loopback(port);
  page.send(build_request("GET", "/activate", {{"Host", host}}, ""));
  auto form = page.read_response();
  if (!form) throw std::runtime_error("no approval page");
  std::smatch match;
  std::regex_search(form->body, match, std::regex("name=\"form_token\" value=\"([^\"]+)\""));
  std::string token = match[1];
  std::string cookie = form->header("set-cookie").value_or("");
  cookie = cookie.substr(0, cookie.find(';'));

  auto post = RawConnection::tcp_loopback(port);
  post.send(build_request("POST", "/activate",
                          {{"Host", host},
                           {"Origin", "http://" + host},
                           {"Cookie", cookie},
                           {"Content-Type", "application/x-www-form-urlencoded"}},
                          "form_token=" + token + "&user_code=" + user_code + "&decision=approve"));
  auto approved = post.read_response();
  if (!approved || approved->status != 200) throw std::runtime_error("approval failed");
}

// An answer without text already holds its document in body. Otherwise the text is parsed, and
// nullopt means it was not valid JSON.
std::optional<Json> document(const ApiResponse& answer) {
  if (!answer.text) return answer.body;
  auto parsed = read_json(*answer.text);
  return parsed.ok() ? std::optional<Json>(parsed.value()) : std::nullopt;
}

void seed_database(const std::filesystem::path& database, const std::function<void(Seeder&)>& fill,
                   const std::string& api_base) {
  // New files and directories get no group or other permissions under this umask. The daemon
  // refuses to start on a state directory or database that is not private.
  mode_t old = ::umask(077);
  std::filesystem::create_directories(database.parent_path());
  {
    Store store(database, "Test Owner");
    auto lock = store.lock();
    Workspace ws = store.workspace(api_base);
    Txn txn(store.db());
    Seeder seeder(store.db(), ws);
    fill(seeder);
    // Reached only if fill returns normally. The transaction, the lock and the store are then
    // destroyed in that order at the end of the block, before the old umask returns.
    txn.commit();
  }
  ::umask(old);
}

// Issues a token for the workspace owner without the sign-in flow. A negative lifetime gives one
// that has already expired, which the flow itself could only produce by waiting.
std::string seed_token(const std::filesystem::path& database, std::int64_t lifetime_s,
                       const std::string& api_base) {
  mode_t old = ::umask(077);
  std::filesystem::create_directories(database.parent_path());
  std::string token;
  {
    Store store(database, "Test Owner");
    auto lock = store.lock();
    Workspace ws = store.workspace(api_base);
    token = issue_token(store.db(), ws, ws.owner_id, lifetime_s).token;
  }
  ::umask(old);
  return token;
}

}  // namespace orvak::runtime::test
