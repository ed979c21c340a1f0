#pragma once
// Claiming the state directory for one daemon: the directory must be private, no
// other instance may hold its lock or serve its socket, and "daemon.sock" is bound
// private. A stale socket of a dead instance is replaced; anything else is refused.

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "orvak/result.hpp"

namespace orvak::runtime {

class Instance {
 public:
  // The error text says why the directory cannot be served.
  static Result<Instance, std::string> claim(const std::filesystem::path& state_dir);
  Instance(Instance&& other) noexcept;
  Instance& operator=(Instance&&) = delete;
  ~Instance();

  // The listening socket; the caller takes it over (once).
  int take_listener();
  const std::filesystem::path& socket_path() const { return socket_path_; }

 private:
  Instance() = default;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
  ino_t socket_ino_ = 0;
  dev_t socket_dev_ = 0;
};

// A database file that exists must be a private file (see the privacy rules).
Result<Unit, std::string> check_database_path(const std::filesystem::path& path);

}  // namespace orvak::runtime
