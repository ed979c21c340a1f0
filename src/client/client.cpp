// What the environment said at start-up, and the questions about the stored human
// session. The store is checked at every question; the bytes of a file whose status
// shows it unchanged, and the parse of unchanged bytes, are reused.

#include "client/client.hpp"

namespace tolvi {

namespace {
ClientError invalid_config() {
  return {400, "invalid_config"};
}
ClientError private_session_unavailable() {
  return {500, "private_session_unavailable"};
}
}  // namespace

// The subject is put in front only when the message does not already contain it, so a path is not
// printed twice in one line.
void StoreReports::failed(const orvak::IoError& error) {
  std::string line = "tolvi: session store unavailable: ";
  if (!error.subject.empty() && error.message.find(error.subject) == std::string::npos)
    line += error.subject + ": ";
  line += error.message;
  say(std::move(line));
}

void StoreReports::invalid_session(const std::filesystem::path& file) {
  say("tolvi: session store: " + file.string() + ": invalid or expired Human session");
}

// Only the last line is remembered: a problem seen at every check prints once, while A, B, A
// prints three lines. The lock is held through the output, so concurrent callers cannot both print
// the same new line.
void StoreReports::say(std::string line) {
  std::lock_guard lock(mutex_);
  if (line == last_) return;
  last_ = line;
  orvak::report_line(line);
}

// Forgetting the last line lets the same problem be reported again if it returns after a good
// check.
void StoreReports::recovered() {
  std::lock_guard lock(mutex_);
  last_.clear();
}

Client Client::make(const orvak::Environment& env) {
  std::shared_ptr<const orvak::Sessions> sessions;
  // With agent_only set or a non-empty token no store is opened; an empty token does not count.
  // The null sessions_ then makes current() find nothing, inspect_session() answer 500 and
  // save_login() answer 403.
  bool without_store = env.agent_only.has_value() || (env.token && !env.token->empty());
  if (!without_store) {
    if (auto current = orvak::Sessions::current(env))
      sessions = std::make_shared<const orvak::Sessions>(std::move(*current));
  }
  auto api_base = orvak::configured_api(env);
  // Must come before the return below, which moves api_base away.
  if (sessions && api_base) sessions->sweep(*api_base);
  return from_parts(orvak::state_dir(env), std::move(api_base), std::move(sessions));
}

Client Client::from_parts(std::optional<std::filesystem::path> state_dir,
                          std::optional<std::string> api_base,
                          std::shared_ptr<const orvak::Sessions> sessions) {
  Client client;
  client.state_dir_ = std::move(state_dir);
  client.api_base_ = std::move(api_base);
  client.sessions_ = std::move(sessions);
  if (client.sessions_ && client.api_base_)
    client.session_file_ = client.sessions_->path(*client.api_base_);
  return client;
}

ClientResult<std::string> Client::base() const {
  if (!api_base_) return orvak::err(invalid_config());
  return *api_base_;
}

std::optional<RecordMemo::Entry> RecordMemo::current(const orvak::Sessions& sessions,
                                                     const std::filesystem::path& file,
                                                     std::string_view api_base) {
  std::optional<orvak::FileFingerprint> seen;
  std::optional<Entry> known;
  {
    // The status and the entry are copied under one lock so that they belong together; the lock is
    // released before the file is touched, so slow disk access does not hold up other callers.
    std::lock_guard lock(mutex_);
    if (entry_ && settled_) {
      seen = settled_;
      known = entry_;
    }
  }
  if (seen) {
    auto same = sessions.unchanged(file, *seen);
    // A failed check ends here and does not fall back to the remembered entry; only a plain
    // "changed" goes on to read the file.
    if (!same) return std::nullopt;
    if (*same) return known;
  }
  // If this stays empty, the next call reads the file again, but equal bytes still spare the parse
  // and the digest.
  std::optional<orvak::FileFingerprint> settled;
  auto bytes = sessions.read_bytes(file, &settled);
  if (!bytes) return std::nullopt;
  return lookup(*bytes, api_base, settled);
}

std::optional<RecordMemo::Entry> RecordMemo::lookup(
    const std::string& bytes, std::string_view api_base,
    const std::optional<orvak::FileFingerprint>& settled) {
  std::lock_guard lock(mutex_);
  // The base is not compared, so one memo must serve a single api_base; Client passes its own,
  // which its copies share along with the memo.
  if (entry_ && bytes == bytes_) {
    settled_ = settled;
    return entry_;
  }
  auto session = orvak::Session::deserialize(bytes);
  if (!session) return std::nullopt;
  // Computed before the session is moved into the entry.
  std::string revision = revision_for(api_base, *session);
  bytes_ = bytes;
  entry_ = Entry{std::move(session).value(), std::move(revision)};
  settled_ = settled;
  return entry_;
}

std::optional<RecordMemo::Entry> Client::current() const {
  if (!api_base_ || !sessions_ || !session_file_) return std::nullopt;
  auto entry = memo_->current(*sessions_, *session_file_, *api_base_);
  // Validity is asked every time because a remembered session can expire while its file stays the
  // same.
  if (!entry || !entry->session.valid()) return std::nullopt;
  return entry;
}

std::optional<std::string> Client::revision() const {
  auto entry = current();
  if (!entry) return std::nullopt;
  return std::move(entry->revision);
}

// Unlike revision(), this keeps a store failure (an error) apart from having no session (an empty
// optional), and it inspects the store directly without the memo.
ClientResult<std::optional<std::string>> Client::session_revision() const {
  if (!api_base_) return orvak::err(invalid_config());
  auto inspection = inspect_session(*api_base_);
  if (!inspection) return orvak::err(inspection.error());
  if (!inspection->session) return std::optional<std::string>();
  return std::optional<std::string>(revision_for(*api_base_, *inspection->session));
}

ClientResult<orvak::Inspection> Client::inspect_session(std::string_view api_base) const {
  if (!sessions_) return orvak::err(private_session_unavailable());
  auto inspection = sessions_->inspect(api_base);
  if (!inspection) return orvak::err(store_unavailable(inspection.error()));
  // A record is present but yields no session, so it is reported; having no record at all counts
  // as recovered.
  if (!inspection->session &&
      std::holds_alternative<orvak::SessionRevision::Present>(inspection->revision.value))
    reports_->invalid_session(sessions_->path(api_base));
  else
    reports_->recovered();
  return std::move(inspection).value();
}

// Revision and token come from the same entry, so a token is never paired with another session's
// revision.
std::optional<ScopedClient> Client::scoped(std::string_view revision) const {
  auto entry = current();
  if (!entry || entry->revision != revision) return std::nullopt;
  return ScopedClient(*this, std::move(entry->revision), std::move(entry->session.token));
}

ClientResult<bool> Client::save_login(const orvak::Session& session,
                                      const std::optional<orvak::SessionRevision>& expected,
                                      const orvak::Sessions::Commit& commit) const {
  // Checked before the base: with both missing, the answer is 403.
  if (!sessions_) return orvak::err(ClientError{403, "human_login_unavailable"});
  if (!api_base_) return orvak::err(invalid_config());
  auto written = sessions_->write_session(*api_base_, session, expected, commit);
  if (!written) return orvak::err(store_unavailable(written.error()));
  return *written;
}

ClientError Client::store_unavailable(const orvak::IoError& error) const {
  reports_->failed(error);
  return private_session_unavailable();
}

}  // namespace tolvi
