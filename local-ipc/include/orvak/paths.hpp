#pragma once
// Where the runtime's socket and the session store live, the privacy checks on
// every local file the program trusts, and the canonical API base.

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvak/io_error.hpp"

namespace orvak {

// The environment, read once at start-up and never again. Values are raw bytes.
struct Environment {
  std::optional<std::string> daemon_state_dir;  // ORVAK_DAEMON_STATE_DIR
  std::optional<std::string> config_dir;        // ORVAK_CONFIG_DIR
  std::optional<std::string> home;              // HOME
  std::optional<std::string> api_url;           // ORVAK_API_URL
  std::optional<std::string> token;             // ORVAK_TOKEN
  std::optional<std::string> agent_only;        // ORVAK_AGENT_ONLY

  static Environment from_process();
};

// Built-in API address of the remote service, used when ORVAK_API_URL is unset.
inline constexpr std::string_view kDefaultApiUrl = "https://api.tolvi.app";
inline constexpr std::string_view kStoreSubdir = "Library/Application Support/orvak";
inline constexpr std::string_view kSocketName = "daemon.sock";

std::optional<std::filesystem::path> state_dir(const Environment& env);
std::optional<std::filesystem::path> store_dir(const Environment& env);

std::optional<std::string> configured_api(const Environment& env);
std::optional<std::string> configured_api_base(std::string_view configured);
// True for a base exactly as configured_api_base gives it: canonicalising it again
// would change nothing (its "/v1" suffix, if any, is part of the service's path).
bool is_canonical_api_base(std::string_view base);
bool normalize_base(std::string_view candidate);

struct DirIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const DirIdentity&) const = default;
};

// The program's effective user, asked of the system once: nothing here changes it.
uid_t effective_uid();

// Checks on a status taken without following a symbolic link, owner the effective user.
bool is_private_dir(const struct stat& st);     // a directory, mode & 077 == 0
bool is_private_socket(const struct stat& st);  // a UNIX-domain socket, mode & 077 == 0
bool is_private_file(const struct stat& st);    // a regular file with one link, mode & 077 == 0

// The state directory must be private and "daemon.sock" in it a private socket.
IoResult<std::filesystem::path> private_socket(const std::filesystem::path& state_directory);
// Optionally creates the directory and missing parents with mode 0700 (existing ones
// are left as they are), then checks it without following a symbolic link.
IoResult<DirIdentity> private_dir_metadata(const std::filesystem::path& directory, bool create);
// A private file's state as its status tells it. Taken once the file's last change lies
// a few seconds back (so that no later change can share its time stamps), an equal
// fingerprint later means that nobody wrote to or replaced the file in between.
struct FileFingerprint {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::int64_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  std::int64_t ctime_sec = 0;
  std::int64_t ctime_nsec = 0;
  bool operator==(const FileFingerprint&) const = default;
};

// Reads a private file of at most limit bytes, never holding more than limit + 1. With
// `settled`, also the opened file's fingerprint when its last change is old enough to
// stand for these bytes later, else none.
IoResult<std::string> read_private(const std::filesystem::path& path, std::size_t limit,
                                   std::optional<FileFingerprint>* settled = nullptr);
// The fingerprint of a private file, checked without following a symbolic link and
// without opening it.
IoResult<FileFingerprint> private_file_fingerprint(const std::filesystem::path& path);

// Flushes a directory's entries (a rename in it) to stable storage.
using DirectorySync = std::function<IoResult<Unit>(const std::filesystem::path& directory)>;
IoResult<Unit> sync_directory(const std::filesystem::path& directory);

// Writes one line to standard error in a single write, so that lines of threads and
// processes sharing the stream never interleave.
void report_line(std::string_view line);

// A new file ".tmpXXXXXX" (mode 0600) in a directory; removed on destruction unless
// it was renamed over its target with commit(). Its creator holds an exclusive flock
// on it for its whole life, which tells a live one from one a crash left behind.
class TempFile {
 public:
  static IoResult<TempFile> create(const std::filesystem::path& directory);
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile();

  const std::filesystem::path& path() const { return path_; }
  IoResult<Unit> write_all(std::string_view bytes);
  IoResult<Unit> sync();
  // Renames over the target, then flushes the directory. Once the rename is done the
  // change is made: a failing flush is reported on standard error, not returned.
  IoResult<Unit> commit(const std::filesystem::path& target,
                        const DirectorySync& sync = sync_directory);

 private:
  TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::filesystem::path path_;
  bool committed_ = false;
};
inline IoResult<TempFile> session_temp(const std::filesystem::path& directory) {
  return TempFile::create(directory);
}
// A temporary file unchanged for this long is a crash's leftover, not a write.
inline constexpr std::chrono::seconds kStaleTemporaryAge{15 * 60};
// Removes the temporary files in a directory that no live TempFile holds and nobody
// changed for kStaleTemporaryAge (left by a crash). Anything that is not named as a
// temporary file, or not a private regular file of ours, is left alone.
void remove_stale_temporaries(const std::filesystem::path& directory);

// Starts a program with arguments (no shell) and waits; the exit status or -1 when it
// could not be started. Injectable for tests.
using Launcher = std::function<int(const std::vector<std::string>& argv)>;
// Runs argv[0] looked up in PATH, with standard input from /dev/null and the caller's
// output streams, and waits for it; -1 when it could not be started or did not exit.
int run_and_wait(const std::vector<std::string>& argv);
// Starts argv[0] looked up in PATH in a session of its own, with standard input and
// output on /dev/null (in --headless, standard output is the protocol), and does not wait
// for it: 0 once it runs, -1 when it could not be started. It is reaped when it ends and
// outlives the program. The browser handler may run the browser in the foreground.
int launch_detached(const std::vector<std::string>& argv);
Launcher default_browser_launcher();

// The desktop's default handler. It takes the address as its only argument: it
// refuses "--", and a serialised http(s) URL cannot be mistaken for an option.
inline constexpr std::string_view kBrowserHandler = "xdg-open";

// Opens an http or https address without credentials in the default browser, handing
// it the serialised parsed URL, never the caller's text.
bool open_browser(std::string_view url, const Launcher& launch = default_browser_launcher());

}  // namespace orvak
