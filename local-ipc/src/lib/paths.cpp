/*
 * Turns a snapshot of environment variables into directories and an API base, and does the file
 * work the session store rests on. Reads check owner, mode and type on the opened descriptor
 * before a byte is used. Writes go through a temporary file in a fixed order: create, write_all,
 * sync, then commit, which renames it over the target and flushes the directory. A temporary stays
 * flocked while its TempFile lives, and remove_stale_temporaries relies on that lock to tell a
 * live write from a crashed one.
 */
#include "orvak/paths.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "orvak/crypto.hpp"
#include "orvak/encoding.hpp"
#include "orvak/fd.hpp"
#include "orvak/unicode.hpp"

namespace orvak {
namespace fs = std::filesystem;

namespace {

// Unset gives nullopt and set-but-empty gives an empty string, so callers can treat the two
// differently. The value is copied because a later change to the environment may overwrite what
// getenv points to.
std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// An unset and an empty value mean the same for the directory variables.
std::optional<std::string> non_empty(const std::optional<std::string>& value) {
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// The mask 077 covers every group and other permission bit: mode 0600 leaves 0 and passes, 0640
// leaves 040 and fails. The owner must be the effective user, so root's files fail too unless the
// process runs as root.
bool owned_and_closed(const struct stat& st) {
  return st.st_uid == effective_uid() && (st.st_mode & 077) == 0;
}

IoError file_not_private() {
  return {IoKind::permission_denied, "file is not private"};
}
IoError exceeds_limit() {
  return IoError::invalid_data("file exceeds size limit");
}

}  // namespace

Environment Environment::from_process() {
  Environment env;
  env.daemon_state_dir = get_env("ORVAK_DAEMON_STATE_DIR");
  env.config_dir = get_env("ORVAK_CONFIG_DIR");
  env.home = get_env("HOME");
  env.api_url = get_env("ORVAK_API_URL");
  env.token = get_env("ORVAK_TOKEN");
  env.agent_only = get_env("ORVAK_AGENT_ONLY");
  return env;
}

// An empty HOME is treated as unset: joined unchanged it would put the socket and the
// session store relative to whatever the working directory happens to be.
std::optional<fs::path> state_dir(const Environment& env) {
  // An explicit directory wins and is used as given, with no subdirectory added; HOME is consulted
  // only without one.
  if (auto dir = non_empty(env.daemon_state_dir)) return fs::path(*dir);
  auto home = non_empty(env.home);
  if (!home) return std::nullopt;
  return fs::path(*home) / kStoreSubdir / "runtime";
}

std::optional<fs::path> store_dir(const Environment& env) {
  if (auto dir = non_empty(env.config_dir)) return fs::path(*dir);
  auto home = non_empty(env.home);
  if (!home) return std::nullopt;
  return fs::path(*home) / kStoreSubdir;
}

std::optional<std::string> configured_api(const Environment& env) {
  // Unlike the directory variables, an empty value here is not taken as unset: it goes on to
  // configured_api_base instead of falling back to the default.
  if (!env.api_url) return configured_api_base(kDefaultApiUrl);
  if (!is_valid_utf8(*env.api_url)) return std::nullopt;
  return configured_api_base(*env.api_url);
}

// Asked once and kept for the life of the process, so a later change of user would not be noticed
// by the ownership checks.
uid_t effective_uid() {
  static const uid_t uid = ::geteuid();
  return uid;
}

bool is_private_dir(const struct stat& st) {
  return S_ISDIR(st.st_mode) && owned_and_closed(st);
}

bool is_private_socket(const struct stat& st) {
  return S_ISSOCK(st.st_mode) && owned_and_closed(st);
}

// A link count of 1 rules out a file that can also be reached under a second hard-linked name, and
// one already unlinked, whose count is 0.
bool is_private_file(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && owned_and_closed(st);
}

// The directory is checked before the socket, since whoever can write to it decides what the
// socket's name leads to. lstat makes a symbolic link fail the type check instead of being
// followed. The result is a path, not a descriptor, so it describes the moment of the check.
IoResult<fs::path> private_socket(const fs::path& state_directory) {
  struct stat st {};
  if (::lstat(state_directory.c_str(), &st) != 0) {
    return err(IoError::from_errno(errno, "status of " + state_directory.string()));
  }
  if (!is_private_dir(st)) return err(IoError::not_private_dir());
  fs::path socket = state_directory / kSocketName;
  if (::lstat(socket.c_str(), &st) != 0) {
    return err(IoError::from_errno(errno, "status of " + socket.string()));
  }
  if (!is_private_socket(st)) {
    return err(IoError{IoKind::permission_denied, "Daemon socket is not private"});
  }
  return socket;
}

IoResult<DirIdentity> private_dir_metadata(const fs::path& directory, bool create) {
  if (create) {
    fs::path partial;
    // Builds the path one component at a time: for /a/b it makes /a, then /a/b. Existing
    // components are accepted with whatever mode they have; only the last one is held to the
    // privacy check below.
    for (const fs::path& part : directory) {
      partial /= part;
      if (part == "/" || part.empty()) continue;
      if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
        return err(IoError::from_errno(errno, "create " + partial.string()));
      }
    }
  }
  struct stat st {};
  if (::lstat(directory.c_str(), &st) != 0) {
    return err(IoError::from_errno(errno, "status of " + directory.string()));
  }
  if (!is_private_dir(st)) return err(IoError::not_private_dir());
  // Device and inode let a caller find out later whether the same path still leads to this
  // directory, as the session lock does.
  return DirIdentity{st.st_dev, st.st_ino};
}

namespace {

FileFingerprint fingerprint_of(const struct stat& st) {
  return {st.st_dev,          st.st_ino,         st.st_size,        st.st_mtim.tv_sec,
          st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// File time stamps may be as coarse as a second or two, and lag the clock a little.
constexpr std::int64_t kSettledSeconds = 3;

}  // namespace

// Fails when the file is larger than limit. When settled is given, it receives a fingerprint only
// if the file was last changed long enough ago; otherwise it stays empty and the caller must read
// again next time.
IoResult<std::string> read_private(const fs::path& path, std::size_t limit,
                                   std::optional<FileFingerprint>* settled) {
  timespec before{};
  if (settled) {
    // Cleared first, so a failed read cannot leave an earlier fingerprint behind. Without a clock
    // the age is unknown, and dropping the pointer means none is recorded.
    settled->reset();
    if (::clock_gettime(CLOCK_REALTIME, &before) != 0) settled = nullptr;
  }
  // O_NONBLOCK: opening a named pipe must not wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return err(IoError::from_errno(errno, "open " + path.string()));
  struct stat st {};
  // The checks use the descriptor, not the path, so the file examined is the file read even if the
  // name is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) {
    return err(IoError::from_errno(errno, "status of " + path.string()));
  }
  if (!is_private_file(st)) return err(file_not_private());
  if (static_cast<std::uint64_t>(st.st_size) > limit) return err(exceeds_limit());
  // A second write within one coarse time stamp could leave the fingerprint unchanged, so a recent
  // file gets none. With the clock at 100, a last change at 97 counts as settled and one at 98
  // does not.
  const bool old_enough = std::max(st.st_mtim.tv_sec, st.st_ctim.tv_sec) + kSettledSeconds <=
                          static_cast<std::int64_t>(before.tv_sec);

  // One byte past the limit is allowed in, so a file that grew after fstat is noticed: with a
  // limit of 10, reading stops at 11 bytes and the size check below refuses it. The largest size_t
  // is kept as it is, because adding 1 would wrap to 0.
  const std::size_t cap = limit == std::numeric_limits<std::size_t>::max() ? limit : limit + 1;
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char chunk[4096];
  while (out.size() < cap) {
    std::size_t want = std::min(sizeof chunk, cap - out.size());
    ssize_t n = ::read(fd.get(), chunk, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(IoError::from_errno(errno, "read " + path.string()));
    }
    if (n == 0) break;
    out.append(chunk, static_cast<std::size_t>(n));
  }
  if (out.size() > limit) return err(exceeds_limit());
  // The fingerprint comes from the status taken before reading, so a change made during the read
  // shows up as a difference at the next comparison.
  if (settled && old_enough) *settled = fingerprint_of(st);
  return out;
}

// Takes the fingerprint without opening the file, for comparison with one that read_private
// recorded. The privacy rules are applied again, so a file whose mode was loosened is an error,
// not merely a change.
IoResult<FileFingerprint> private_file_fingerprint(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return err(IoError::from_errno(errno, "status of " + path.string()));
  }
  if (!is_private_file(st)) return err(file_not_private());
  return fingerprint_of(st);
}

namespace {

constexpr std::string_view kTempPrefix = ".tmp";
constexpr std::size_t kTempRandomChars = 6;
constexpr std::string_view kTempAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Accepts exactly the names TempFile::create makes, ten characters in all, so the sweep leaves
// other files in the directory alone. Prefix, length and alphabet must stay in step with create.
bool is_temp_name(std::string_view name) {
  if (name.size() != kTempPrefix.size() + kTempRandomChars || !name.starts_with(kTempPrefix))
    return false;
  return name.substr(kTempPrefix.size()).find_first_not_of(kTempAlphabet) == std::string::npos;
}

// Inode numbers are unique only within one device, so both must match.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True while the path still names the open file: a sweeper may have removed it
// between the creation and the flock.
bool still_named(int fd, const fs::path& path) {
  struct stat opened {
  }, named{};
  return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         same_file(opened, named);
}

}  // namespace

// Returns a new empty file, mode 0600, with its lock held. It belongs in the target's directory,
// because rename cannot cross file systems.
IoResult<TempFile> TempFile::create(const fs::path& directory) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(kTempPrefix);
    // Rejected bytes add nothing, so 16 random bytes may give fewer than six letters; the loop
    // then draws again.
    while (name.size() < kTempPrefix.size() + kTempRandomChars) {
      std::array<unsigned char, 16> random{};
      if (!secure_random(random)) return err(IoError{IoKind::other, "no secure random bytes"});
      for (unsigned char b : random) {
        // 248 is the largest multiple of 62 below 256: no letter is favoured.
        if (b < 248 && name.size() < kTempPrefix.size() + kTempRandomChars)
          name += kTempAlphabet[b % kTempAlphabet.size()];
      }
    }
    fs::path path = directory / name;
    // O_EXCL makes creation fail if the name exists, so no other writer's file is ever opened or
    // cut short. EEXIST leads to a fresh name, at most 100 times.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno != EEXIST) return err(IoError::from_errno(errno, "create " + path.string()));
      continue;
    }
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) {
        IoError e = IoError::from_errno(errno, "lock " + path.string());
        ::close(fd);
        ::unlink(path.c_str());
        return err(std::move(e));
      }
    }
    // If the name is gone or leads elsewhere, the descriptor is closed without an unlink, since
    // the name may now be someone else's, and another is tried.
    if (still_named(fd, path)) return TempFile(fd, std::move(path));
    ::close(fd);
  }
  return err(IoError{IoKind::other, "no free temporary file name in " + directory.string()});
}

// Best effort and without a result: an entry that cannot be opened, is not private, is too young
// or is locked is skipped. A modification time in the future gives a negative age, which also
// counts as too young.
void remove_stale_temporaries(const fs::path& directory) {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return;
  std::error_code ec;
  fs::directory_iterator entries(directory, ec);
  if (ec) return;
  for (const auto& entry : entries) {
    const fs::path path = entry.path();
    if (!is_temp_name(path.filename().native())) continue;
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) continue;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !is_private_file(st)) continue;
    // A writer that shares the store without taking our lock may be filling it now; a
    // crashed write is left as it was, and long ago.
    if (now.tv_sec - st.st_mtim.tv_sec < kStaleTemporaryAge.count()) continue;
    // Our own writers hold the lock while it lives; a crashed one no longer does.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    // Checked again under the lock, because the name may have been renamed away or reused since
    // the open.
    if (still_named(fd.get(), path)) ::unlink(path.c_str());
  }
}

// A rename changes the directory, not the file, so the directory needs its own fsync for the new
// name to survive a power loss.
IoResult<Unit> sync_directory(const fs::path& directory) {
  Fd dir_fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0 || ::fsync(dir_fd.get()) != 0) {
    return err(IoError::from_errno(errno, "sync " + directory.string()).about(directory));
  }
  return Unit{};
}

// The newline is joined on first, so text and line end normally go out in one write and lines from
// several processes mix less. Short writes are continued; an error ends the report silently.
void report_line(std::string_view line) {
  std::string out(line);
  out += '\n';
  std::string_view rest = out;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The source is left with no descriptor and marked committed, so its destructor neither closes the
// descriptor nor removes the file that now belongs to the new object.
TempFile::TempFile(TempFile&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), committed_(other.committed_) {
  other.fd_ = -1;
  other.committed_ = true;
}

// Closing also releases the flock. An uncommitted file is removed, so an early return in a caller
// leaves no half-written data behind.
TempFile::~TempFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !path_.empty()) ::unlink(path_.c_str());
}

IoResult<Unit> TempFile::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(IoError::from_errno(errno, "write " + path_.string()));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Unit{};
}

// Must come before commit: otherwise a crash could leave the target's name on a file whose
// contents never reached the disk.
IoResult<Unit> TempFile::sync() {
  if (::fsync(fd_) != 0) return err(IoError::from_errno(errno, "sync " + path_.string()));
  return Unit{};
}

IoResult<Unit> TempFile::commit(const fs::path& target, const DirectorySync& sync) {
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    return err(IoError::from_errno(errno, "rename over " + target.string()));
  }
  // Set right after the rename: the temporary name is free again, and the destructor must not
  // unlink a file another writer may create under it.
  committed_ = true;
  fs::path dir = path_.parent_path();
  if (dir.empty()) dir = ".";
  // Readers already see the new file; failing the write now would report a change as
  // not made that is made.
  if (auto synced = sync(dir); !synced) {
    report_line("tolvi: " + target.string() +
                " is in place, but flushing its directory failed: " + synced.error().message);
  }
  return Unit{};
}

}  // namespace orvak
