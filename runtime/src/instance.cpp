/*
 * Claims a state directory by taking a file lock, clearing a leftover socket and binding a new
 * one, in that order, so that the socket path is only touched while the lock is held. A failure at
 * any step returns an error text, and the destructor of the half-built instance undoes what was
 * done so far. The finished instance moves out to the caller, who takes the listener from it and
 * must keep it alive, because the lock lasts as long as its descriptor.
 */
#include "instance.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>

#include "orvak/paths.hpp"

namespace orvak::runtime {

namespace {

// Any permission bit for group or others disqualifies the entry: 0600 passes, while 0640 leaves
// 040 after the mask and fails.
bool private_entry(const struct stat& st) {
  return st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool fill_address(const std::filesystem::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof(address));
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // A path exactly as long as the array is refused too, since the copy includes the terminating
  // null.
  if (text.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// The longest listen queue the system allows: a burst of calls then waits in the queue
// instead of being turned away.
int listen_backlog() {
  std::ifstream limit("/proc/sys/net/core/somaxconn");
  long long value = 0;
  if (limit >> value && value > 0) return static_cast<int>(std::min<long long>(value, INT_MAX));
  return SOMAXCONN;
}

// True when some process accepts connections on the socket.
bool served(const sockaddr_un& address) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return ok;
}

std::string errno_text(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace

Result<Instance, std::string> Instance::claim(const std::filesystem::path& state_dir) {
  auto identity = private_dir_metadata(state_dir, true);
  if (!identity.ok()) return err(state_dir.string() + ": " + identity.error().message);

  Instance instance;
  std::filesystem::path lock_path = state_dir / "daemon.lock";
  // O_NOFOLLOW makes the open fail when the name is a symbolic link, and O_CLOEXEC keeps the lock
  // from living on in a program executed later.
  instance.lock_fd_ =
      ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (instance.lock_fd_ < 0) return err(errno_text(lock_path.string()));
  struct stat st {};
  // The checks use the open descriptor, not the path, so the file examined is the one that gets
  // locked even if the name is replaced meanwhile. A link count other than 1 means the file is
  // also reachable under another name, or no longer has one.
  if (::fstat(instance.lock_fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      !private_entry(st)) {
    return err(lock_path.string() + ": lock file is not private");
  }
  // LOCK_NB makes a second instance fail at once instead of waiting for the first to exit.
  if (::flock(instance.lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return err("another orvak runtime already serves " + state_dir.string());
    return err(errno_text(lock_path.string()));
  }

  instance.socket_path_ = state_dir / "daemon.sock";
  sockaddr_un address{};
  if (!fill_address(instance.socket_path_, address)) {
    return err(instance.socket_path_.string() + ": path too long for a socket");
  }
  if (::lstat(instance.socket_path_.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return err(instance.socket_path_.string() + ": not a socket");
    if (!private_entry(st))
      return err(instance.socket_path_.string() + ": Daemon socket is not private");
    if (served(address))
      return err("another orvak runtime already serves " + instance.socket_path_.string());
    if (::unlink(instance.socket_path_.c_str()) != 0) return err(errno_text("remove stale socket"));
  } else if (errno != ENOENT) {
    return err(errno_text(instance.socket_path_.string()));
  }

  instance.listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (instance.listen_fd_ < 0) return err(errno_text("socket"));
  // The mask makes bind create the socket file without access for group or others, leaving no
  // moment before the chmod when it is open to them. It applies to the whole process, so it is
  // restored straight after, with bind's errno saved for the message.
  mode_t old_mask = ::umask(077);
  int bound =
      ::bind(instance.listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  int bind_errno = errno;
  ::umask(old_mask);
  if (bound != 0) {
    errno = bind_errno;
    return err(errno_text("bind " + instance.socket_path_.string()));
  }
  if (::lstat(instance.socket_path_.c_str(), &st) != 0) return err(errno_text("stat socket"));
  // Until this is set, the destructor leaves the path alone, so a failed bind never removes a file
  // that this instance did not create.
  instance.socket_ino_ = st.st_ino;
  instance.socket_dev_ = st.st_dev;
  if (::chmod(instance.socket_path_.c_str(), 0600) != 0) return err(errno_text("chmod socket"));
  // Clients can connect only from here on, after the mode is final.
  if (::listen(instance.listen_fd_, listen_backlog()) != 0) return err(errno_text("listen"));
  auto checked = private_socket(state_dir);
  if (!checked.ok()) return err(instance.socket_path_.string() + ": " + checked.error().message);
  return instance;
}

Instance::Instance(Instance&& other) noexcept
    : lock_fd_(other.lock_fd_),
      listen_fd_(other.listen_fd_),
      socket_path_(std::move(other.socket_path_)),
      socket_ino_(other.socket_ino_),
      socket_dev_(other.socket_dev_) {
  // Clearing the descriptors and the inode number leaves the moved-from object's destructor
  // nothing to close or unlink; otherwise returning from claim could remove the live socket.
  other.lock_fd_ = -1;
  other.listen_fd_ = -1;
  other.socket_ino_ = 0;
}

int Instance::take_listener() {
  // A second call returns -1. The destructor no longer closes a listener that was taken, but still
  // removes the socket path.
  int fd = listen_fd_;
  listen_fd_ = -1;
  return fd;
}

Instance::~Instance() {
  if (listen_fd_ >= 0) ::close(listen_fd_);
  // Remove the socket only while it is still the one this instance bound.
  struct stat st {};
  if (socket_ino_ != 0 && ::lstat(socket_path_.c_str(), &st) == 0 && st.st_ino == socket_ino_ &&
      st.st_dev == socket_dev_) {
    ::unlink(socket_path_.c_str());
  }
  // The lock goes last, so a successor cannot bind its own socket while this one is still being
  // removed.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

Result<Unit, std::string> check_database_path(const std::filesystem::path& path) {
  struct stat st {};
  // A missing file is accepted. lstat does not follow links, so a symbolic link fails the
  // regular-file test whatever it points to.
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Unit{};
    return err(errno_text(path.string()));
  }
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || !private_entry(st)) {
    return err(path.string() + ": database file is not private");
  }
  return Unit{};
}

}  // namespace orvak::runtime
