/*
 * Keeps one session record per API base in a private directory, beside a lock file and a
 * generation counter. Changes take the lock, compare what is stored, then replace a file by
 * rename, so readers need no lock and see a whole old or new record. A revision is the hash of the
 * record's bytes, or the generation when there is no record; write_session can demand that it is
 * still the one the caller saw. Forgetting a session raises the generation first, which keeps two
 * absences with a session between them apart.
 */
#include "orvak/sessions.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace orvak {
namespace fs = std::filesystem;

namespace {

IoError unsafe_lock() {
  return {IoKind::permission_denied, "unsafe session lock"};
}

// Replaces the last extension, so the .json, .lock and .generation files of one API base share a
// stem.
fs::path sibling(const fs::path& session_path, const char* extension) {
  fs::path out = session_path;
  out.replace_extension(extension);
  return out;
}

// Least significant byte first, whatever the machine's byte order: 258 becomes 2, 1 and six zero
// bytes.
std::string encode_generation(std::uint64_t g) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((g >> (8 * i)) & 0xFF);
  return out;
}

// Needs at least eight bytes; absent_generation checks the size before calling. The cast to
// unsigned char matters where char is signed: a byte of 0xFF would otherwise extend to all ones
// and overwrite the higher bytes.
std::uint64_t decode_generation(std::string_view bytes) {
  std::uint64_t g = 0;
  for (int i = 7; i >= 0; --i) g = (g << 8) | static_cast<unsigned char>(bytes[i]);
  return g;
}

bool token_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// The messages name the member and never its value, because invalid_record passes them on into
// errors that may be shown.
Result<Session, std::string> from_values(const Json& token, const Json& expires_at) {
  if (!token.is_string()) return err(std::string("\"token\" is not a string"));
  if (!expires_at.is_string()) return err(std::string("\"expires_at\" is not a string"));
  auto when = parse_rfc3339(expires_at.get_ref<const std::string&>());
  if (!when) return err(std::string("\"expires_at\" is not an RFC 3339 date-time"));
  return Session{token.get<std::string>(), *when};
}

// Never creates the directory, so a missing store comes back as not found, which inspect, revision
// and forget treat as having no session.
IoResult<DirIdentity> store_status(const fs::path& dir) {
  auto status = private_dir_metadata(dir, false);
  if (!status) return err(std::move(status).error().about(dir.string()));
  return status;
}

// What is wrong with a record, in words that never quote the file: a parser's message
// may hold a piece of the token.
IoError invalid_record(const fs::path& path, std::string_view bytes) {
  // Parses the bytes a second time, with the same options as deserialize, to sort the failure into
  // fixed phrases instead of passing on the parser's own text.
  JsonReadOptions options;
  options.refuse_duplicates = true;
  auto value = read_json(bytes, options);
  std::string why;
  if (!value) {
    why = value.error().starts_with("repeated object member") ? "a member is repeated"
                                                              : "not one JSON document";
  } else {
    auto session = Session::from_json(*value);
    why = session ? "unreadable" : session.error();
  }
  return IoError::invalid_data("invalid session record: " + why).about(path.string());
}

}  // namespace

// ---- Session ----

bool Session::token_well_formed(std::string_view token) {
  // Both bounds are inclusive and count the prefix. The prefix is compared before the loop, which
  // also guarantees that the loop's substr starts within the token.
  if (token.size() < 6 || token.size() > 128) return false;
  if (token.substr(0, kHumanTokenPrefix.size()) != kHumanTokenPrefix) return false;
  for (char c : token.substr(kHumanTokenPrefix.size())) {
    if (!token_byte(c)) return false;
  }
  return true;
}

// The comparison is strict: a session that expires exactly at now is already invalid.
bool Session::valid(UtcTime now) const {
  return token_well_formed(token) && now < expires_at;
}

// The token goes through write_json for quoting and escaping. Revisions hash the stored bytes, so
// a change to this layout, even in spacing, gives the same session another revision.
std::string Session::serialize() const {
  return "{\"token\":" + write_json(Json(token)) + ",\"expires_at\":\"" +
         format_rfc3339(expires_at) + "\"}\n";
}

Result<Session, std::string> Session::deserialize(std::string_view bytes) {
  JsonReadOptions options;
  // With a repeated member, which token counted would depend on the parser, so such a record is
  // refused.
  options.refuse_duplicates = true;
  auto value = read_json(bytes, options);
  if (!value) return err(std::move(value).error());
  return from_json(*value);
}

Result<Session, std::string> Session::from_json(const Json& value) {
  // A two-element array is read as token, then expiry. In the object form, members other than
  // these two are ignored.
  if (value.is_array()) {
    if (value.size() != 2) return err(std::string("a session array holds two values"));
    return from_values(value[0], value[1]);
  }
  if (!value.is_object()) return err(std::string("a session is an object"));
  auto token = value.find("token");
  if (token == value.end()) return err(std::string("missing \"token\""));
  auto expires_at = value.find("expires_at");
  if (expires_at == value.end()) return err(std::string("missing \"expires_at\""));
  return from_values(*token, *expires_at);
}

// ---- SessionLock ----

SessionLock::~SessionLock() {
  // Closing the descriptor gives up the flock. The lock file itself stays: removing it would let a
  // waiter lock the old file while a newcomer locks a new one.
  if (fd_ >= 0) ::close(fd_);
}

// ---- Sessions ----

std::optional<Sessions> Sessions::current(const Environment& env) {
  // Only works out the path; the directory is neither created nor checked until a method uses it.
  auto dir = store_dir(env);
  if (!dir) return std::nullopt;
  return Sessions(std::move(*dir));
}

// The name depends on the exact text of api_base, so two spellings of one address would get
// separate records.
fs::path Sessions::path(std::string_view api_base) const {
  return dir_ / ("session-" + digest(api_base) + ".json");
}

// Does not look at the expiry: forget must be able to match and remove an expired session too.
IoResult<Session> Sessions::read_record(const fs::path& path) {
  auto bytes = read_private(path, kSessionFileLimit);
  if (!bytes) return err(std::move(bytes).error().about(path.string()));
  auto session = Session::deserialize(*bytes);
  if (!session) return err(invalid_record(path, *bytes));
  return std::move(session).value();
}

IoResult<std::uint64_t> Sessions::absent_generation(const fs::path& session_path) {
  const fs::path file = sibling(session_path, ".generation");
  auto bytes = read_private(file, kGenerationFileLimit);
  if (!bytes) {
    // No generation file means no session has been forgotten here yet, which counts as generation
    // 0. A file of the wrong size is an error, since guessing a number could bring back an old
    // revision.
    if (bytes.error().is_not_found()) return std::uint64_t{0};
    return err(std::move(bytes).error().about(file.string()));
  }
  if (bytes->size() != 8)
    return err(IoError::invalid_data("invalid session generation").about(file.string()));
  return decode_generation(*bytes);
}

IoResult<SessionRevision> Sessions::revision_at(const fs::path& path) {
  auto bytes = read_private(path, kSessionFileLimit);
  if (!bytes) {
    if (!bytes.error().is_not_found()) return err(std::move(bytes).error().about(path.string()));
    auto generation = absent_generation(path);
    if (!generation) return err(std::move(generation).error());
    return SessionRevision::absent(*generation);
  }
  // Hashes the bytes without parsing them, so even a malformed record has a revision and
  // write_session can replace it.
  return SessionRevision::present(sha256(*bytes));
}

IoResult<SessionLock> Sessions::lock(const fs::path& session_path, DirIdentity dir) const {
  return lock_with_mode(session_path, dir, false);
}

// Opens or creates the lock file, checks it, waits for the flock, then checks again that both the
// directory and the lock's name still lead to what was seen before. dir must come from the
// caller's own earlier check of the store.
IoResult<SessionLock> Sessions::lock_with_mode(const fs::path& session_path, DirIdentity dir,
                                               bool non_blocking) const {
  const fs::path lock_path = sibling(session_path, ".lock");
  // O_NOFOLLOW: a planted symbolic link fails here; O_NONBLOCK: a FIFO cannot hang us.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return err(IoError::from_errno(errno, "open " + lock_path.string()));
  // Takes ownership at once, so each error return below closes the descriptor and with it any
  // lock.
  SessionLock held(fd);
  auto unsafe_lock = [&lock_path] { return orvak::unsafe_lock().about(lock_path.string()); };

  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return err(IoError::from_errno(errno, "status of lock"));
  if (!is_private_file(opened)) return err(unsafe_lock());

  // A signal restarts the wait. In non-blocking mode a lock held elsewhere ends in an ordinary
  // error, which sweep takes as a reason to do nothing.
  while (::flock(fd, LOCK_EX | (non_blocking ? LOCK_NB : 0)) != 0) {
    if (errno != EINTR) return err(IoError::from_errno(errno, "lock " + lock_path.string()));
  }

  // Whoever held the lock before us may have swapped the directory or the lock file.
  struct stat st {};
  if (::lstat(dir_.c_str(), &st) != 0 || !is_private_dir(st)) {
    return err(IoError::not_private_dir().about(dir_.string()));
  }
  if (st.st_dev != dir.dev || st.st_ino != dir.ino) return err(unsafe_lock());
  // If the name now leads to another file, a second process could lock that one, and both would
  // believe they are alone.
  if (::lstat(lock_path.c_str(), &st) != 0 || !is_private_file(st) || st.st_dev != opened.st_dev ||
      st.st_ino != opened.st_ino) {
    return err(unsafe_lock());
  }
  return held;
}

// A missing store, an unreadable record and an expired session all give nullopt; inspect is the
// call that tells them apart.
std::optional<Session> Sessions::read(std::string_view api_base) const {
  if (!store_status(dir_)) return std::nullopt;
  auto session = read_record(path(api_base));
  if (!session || !session->valid()) return std::nullopt;
  return std::move(session).value();
}

// Returns the raw bytes, unparsed. A fingerprint delivered through settled can later be given to
// unchanged, to avoid reading the file again.
IoResult<std::string> Sessions::read_bytes(const fs::path& file,
                                           std::optional<FileFingerprint>* settled) const {
  if (auto dir = store_status(dir_); !dir) return err(std::move(dir).error());
  auto bytes = read_private(file, kSessionFileLimit, settled);
  if (!bytes) return err(std::move(bytes).error().about(file.string()));
  return bytes;
}

IoResult<bool> Sessions::unchanged(const fs::path& file, const FileFingerprint& seen) const {
  if (auto dir = store_status(dir_); !dir) return err(std::move(dir).error());
  auto now = private_file_fingerprint(file);
  if (!now) return err(std::move(now).error().about(file.string()));
  return *now == seen;
}

IoResult<Inspection> Sessions::inspect(std::string_view api_base) const {
  auto dir = store_status(dir_);
  if (!dir) {
    // No directory means nothing was ever forgotten in it, so this is the same revision as an
    // existing store with neither record nor generation file.
    if (dir.error().is_not_found()) return Inspection{SessionRevision::absent(0), std::nullopt};
    return err(std::move(dir).error());
  }
  const fs::path file = path(api_base);
  auto bytes = read_private(file, kSessionFileLimit);
  if (!bytes) {
    if (!bytes.error().is_not_found()) return err(std::move(bytes).error().about(file.string()));
    auto generation = absent_generation(file);
    if (!generation) return err(std::move(generation).error());
    return Inspection{SessionRevision::absent(*generation), std::nullopt};
  }
  auto session = Session::deserialize(*bytes);
  if (!session) return err(invalid_record(file, *bytes));
  Inspection out{SessionRevision::present(sha256(*bytes)), std::nullopt};
  // An expired record keeps its present revision but yields no session, so a caller can still
  // replace exactly that record. A malformed one is an error here, while revision would just hash
  // it.
  if (session->valid()) out.session = std::move(session).value();
  return out;
}

IoResult<SessionRevision> Sessions::revision(std::string_view api_base) const {
  auto dir = store_status(dir_);
  if (!dir) {
    if (dir.error().is_not_found()) return SessionRevision::absent(0);
    return err(std::move(dir).error());
  }
  return revision_at(path(api_base));
}

IoResult<Unit> Sessions::forget(std::string_view api_base, std::string_view token) const {
  // write_session stores no malformed token, so there is nothing to look for and the disk is not
  // touched.
  if (!Session::token_well_formed(token)) return Unit{};
  auto dir = store_status(dir_);
  if (!dir) {
    if (dir.error().is_not_found()) return Unit{};
    return err(std::move(dir).error());
  }
  const fs::path file = path(api_base);
  auto held = lock(file, *dir);
  if (!held) return err(std::move(held).error());

  auto stored = read_record(file);
  if (!stored) {
    if (stored.error().is_not_found()) return Unit{};
    return err(std::move(stored).error());
  }
  // Compared under the lock: if a newer sign-in has replaced the token, that session stays. An
  // already missing record also counts as success.
  if (stored->token != token) return Unit{};

  auto generation = absent_generation(file);
  if (!generation) return err(std::move(generation).error());
  // Adding 1 to the maximum would wrap to 0 and repeat old revisions, so the session is kept and
  // an error returned.
  if (*generation == std::numeric_limits<std::uint64_t>::max()) {
    return err(IoError{IoKind::other, "session generation exhausted"});
  }
  // The generation goes up before the session disappears, so no reader can see the
  // same absent revision before and after.
  remove_stale_temporaries(dir_);
  auto temp = session_temp(dir_);
  if (!temp) return err(std::move(temp).error());
  if (auto r = temp->write_all(encode_generation(*generation + 1)); !r) return err(r.error());
  if (auto r = temp->sync(); !r) return err(r.error());
  // Say the generation was 4: after a sign-in and this call it is 5, so a writer still expecting
  // absent at 4 is turned away. A crash before the unlink leaves the session in place with a
  // higher number, and a repeated forget simply raises it again.
  if (auto r = temp->commit(sibling(file, ".generation"), sync_); !r) return err(r.error());

  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    return err(IoError::from_errno(errno, "remove " + file.string()));
  }
  return Unit{};
}

// Returns true once the record is in place, and false when the stored revision is not the expected
// one or commit declines; in both false cases the old record is untouched. Without an expected
// revision it overwrites whatever is there.
IoResult<bool> Sessions::write_session(std::string_view api_base, const Session& session,
                                       const std::optional<SessionRevision>& expected,
                                       const Commit& commit) const {
  auto dir = private_dir_metadata(dir_, true);
  if (!dir) return err(std::move(dir).error().about(dir_.string()));
  const fs::path file = path(api_base);
  auto held = lock(file, *dir);
  if (!held) return err(std::move(held).error());
  // A crash in an earlier write may have left a temporary file holding a live token.
  remove_stale_temporaries(dir_);

  // Compared while the lock is held, so no other writer using this lock can change the record
  // between the comparison and the rename.
  if (expected) {
    auto current = revision_at(file);
    if (!current) return err(std::move(current).error());
    if (!(*current == *expected)) return false;
  }

  auto temp = session_temp(dir_);
  if (!temp) return err(std::move(temp).error());
  if (auto r = temp->write_all(session.serialize()); !r) return err(r.error());
  if (auto r = temp->sync(); !r) return err(r.error());

  // Called when the new record is already on disk and little more than the rename is left, so the
  // caller decides as late as possible. Returning false destroys the temporary file. A true answer
  // is no promise of success: the expiry check and the rename can still fail.
  if (commit && !commit()) return false;
  // Checked after the slow steps, since waiting for the lock, the flush or the callback may
  // outlast the session.
  if (!session.valid()) return err(IoError::invalid_data("invalid or expired Human session"));

  if (auto r = temp->commit(file, sync_); !r) return err(r.error());
  return true;
}

// The lock is that of one API base, but the sweep covers the whole directory; temporaries being
// written for other bases are protected by their own flocks and by their age. Failures are
// ignored, as a later write sweeps again.
void Sessions::sweep(std::string_view api_base) const {
  auto dir = store_status(dir_);
  if (!dir) return;
  // Never wait at start-up: whoever holds the lock sweeps before their own write.
  auto held = lock_with_mode(path(api_base), *dir, true);
  if (!held) return;
  remove_stale_temporaries(dir_);
}

}  // namespace orvak
