#pragma once
// The private session store shared with the runtime process: per API base a session
// file, a lock file and a generation counter, changed only under the lock.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "orvak/crypto.hpp"
#include "orvak/io_error.hpp"
#include "orvak/json.hpp"
#include "orvak/paths.hpp"
#include "orvak/time.hpp"

namespace orvak {

inline constexpr std::string_view kHumanTokenPrefix = "ohu1_";
inline constexpr std::string_view kAgentTokenPrefix = "oag1_";
inline constexpr std::size_t kSessionFileLimit = 8192;
inline constexpr std::size_t kGenerationFileLimit = 8;

struct Session {
  std::string token;
  UtcTime expires_at;

  // Rules 1-3: 6 to 128 bytes, the human prefix, then letters, digits, "-" or "_".
  static bool token_well_formed(std::string_view token);
  bool valid(UtcTime now = now_utc()) const;

  // The record as written: compact JSON and one line feed.
  std::string serialize() const;
  // The record as read: one object (or a two-element array) with "token" and
  // "expires_at" each once; other members ignored.
  static Result<Session, std::string> deserialize(std::string_view bytes);
  static Result<Session, std::string> from_json(const Json& value);
  bool operator==(const Session&) const = default;
};

struct SessionRevision {
  struct Absent {
    std::uint64_t generation = 0;
    bool operator==(const Absent&) const = default;
  };
  struct Present {
    Sha256 hash{};
    bool operator==(const Present&) const = default;
  };
  std::variant<Absent, Present> value;

  static SessionRevision absent(std::uint64_t generation) { return {Absent{generation}}; }
  static SessionRevision present(const Sha256& hash) { return {Present{hash}}; }
  bool operator==(const SessionRevision&) const = default;
};

// Holds the store's lock file; closing it releases the lock.
class SessionLock {
 public:
  explicit SessionLock(int fd) : fd_(fd) {}
  SessionLock(SessionLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  SessionLock& operator=(SessionLock&&) = delete;
  ~SessionLock();

 private:
  int fd_ = -1;
};

struct Inspection {
  SessionRevision revision;
  std::optional<Session> session;  // only a valid one
};

class Sessions {
 public:
  explicit Sessions(std::filesystem::path dir) : dir_(std::move(dir)) {}
  static std::optional<Sessions> current(const Environment& env);

  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path path(std::string_view api_base) const;

  std::optional<Session> read(std::string_view api_base) const;
  // The record's bytes at path(api_base), with the store's and the file's privacy checks;
  // for callers that keep the path and parse only when the bytes change.
  IoResult<std::string> read_bytes(const std::filesystem::path& file,
                                   std::optional<FileFingerprint>* settled = nullptr) const;
  // Whether the store is still private and the file at path(api_base) still private and
  // as it was when its fingerprint was taken, without opening it.
  IoResult<bool> unchanged(const std::filesystem::path& file, const FileFingerprint& seen) const;
  IoResult<Inspection> inspect(std::string_view api_base) const;
  IoResult<SessionRevision> revision(std::string_view api_base) const;
  IoResult<Unit> forget(std::string_view api_base, std::string_view token) const;
  // Called after the record is flushed in its temporary file and before the rename,
  // with the lock held; false abandons the write.
  using Commit = std::function<bool()>;
  IoResult<bool> write_session(std::string_view api_base, const Session& session,
                               const std::optional<SessionRevision>& expected,
                               const Commit& commit) const;

  // Removes temporary files that a crashed write left in the store, under the lock of
  // the base; does nothing when the store is missing or the lock is taken.
  void sweep(std::string_view api_base) const;
  // How a rename is made durable; tests replace it to make it fail.
  void set_directory_sync(DirectorySync sync) { sync_ = std::move(sync); }

  IoResult<SessionLock> lock(const std::filesystem::path& session_path, DirIdentity dir) const;
  IoResult<SessionLock> lock_with_mode(const std::filesystem::path& session_path, DirIdentity dir,
                                       bool non_blocking) const;

  static IoResult<Session> read_record(const std::filesystem::path& path);
  static IoResult<SessionRevision> revision_at(const std::filesystem::path& path);
  static IoResult<std::uint64_t> absent_generation(const std::filesystem::path& session_path);

 private:
  std::filesystem::path dir_;
  DirectorySync sync_ = sync_directory;
};

}  // namespace orvak
