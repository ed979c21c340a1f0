/*
 * Carries out the device sign-in, from asking for a grant to storing the session, along with wake,
 * logout and opening the browser. The LoginSlot is shared between calls and guarded by its mutex;
 * its generation number ties a result to the login it was asked for, so a late result can't settle
 * a newer one. A poll that fails is settled by settle_failed_poll, and one that brings a session
 * by commit_login. begin_login returns the store's revision, which poll_login and commit_login
 * take as the expected one, so a session changed in between is noticed.
 */
#include "bridge/login.hpp"

#include <array>
#include <utility>

#include "bridge/blocking.hpp"
#include "orvak/unicode.hpp"

namespace tolvi::bridge {

namespace {

// The answer for a login that is no longer active, whatever ended it.
ClientError expired() {
  return {400, "invalid_device_code"};
}
// The status depends on the caller: 409 when a session stands in the way of a sign-in, 401 when a
// logout names a session other than the stored one.
ClientError session_changed(std::uint16_t status) {
  return {status, "session_changed"};
}
ClientError private_session_unavailable() {
  return {500, "private_session_unavailable"};
}

bool is_base32(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7');
}

// Four of A-Z and 2-7, a dash, four more.
bool is_user_code(std::string_view code) {
  // The length is tested first, so code[4] exists. "ABCD-2345" passes; "ABCD-1234" fails because 1
  // is not in the alphabet.
  if (code.size() != 9 || code[4] != '-') return false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    if (i != 4 && !is_base32(code[i])) return false;
  }
  return true;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  // Without the size test the subtraction would wrap for a text shorter than the suffix.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The first octet sits in the top byte, so the whole 127 block counts as loopback. For IPv6 only
// ::1 does, and a domain must be exactly "localhost".
bool is_loopback_host(const orvak::Url& url) {
  switch (url.host_kind) {
    case orvak::HostKind::domain:
      return url.host == "localhost";
    case orvak::HostKind::ipv4:
      return (url.ipv4 >> 24) == 127;
    case orvak::HostKind::ipv6:
      return url.ipv6 == std::array<std::uint16_t, 8>{0, 0, 0, 0, 0, 0, 0, 1};
    default:
      return false;
  }
}

// Text that is not valid UTF-8 counts as unsafe too. The backslash is refused because browsers
// read it as a slash in web addresses.
bool has_unsafe_character(std::string_view text) {
  auto code_points = orvak::decode_utf8(text);
  if (!code_points) return true;
  for (char32_t c : *code_points) {
    if (orvak::is_white_space(c) || orvak::is_control(c) || c == U'\\') return true;
  }
  return false;
}

bool read_string(const orvak::Json& value, std::string& out) {
  if (!value.is_string()) return false;
  out = value.get<std::string>();
  return true;
}

bool read_seconds(const orvak::Json& value, std::uint64_t& out) {
  auto number = orvak::json_uint64(value);
  if (!number) return false;
  out = *number;
  return true;
}

// A sign-in call: no idempotency key, no local read.
Call signin_call(std::string method, std::string path, std::optional<orvak::Json> body,
                 std::optional<std::string> token) {
  Call call;
  call.method = std::move(method);
  call.path = std::move(path);
  call.body = std::move(body);
  call.token = std::move(token);
  return call;
}

// Needs both the status and the code, since a 401 with another code doesn't show that the token
// was refused.
bool is_unauthorized(const ClientError& error) {
  return error.status == 401 && error.code == "unauthorized";
}

}  // namespace

// Checks only that the members are there and have the right type; the limits are left to
// verification_url. In an object, members beyond the five are ignored.
std::optional<Grant> Grant::deserialize(const orvak::Json& value) {
  static constexpr const char* kMembers[] = {"device_code", "user_code", "verification_uri",
                                             "expires_in", "interval"};
  Grant grant;
  auto read = [&grant](std::size_t index, const orvak::Json& member) {
    switch (index) {
      case 0:
        return read_string(member, grant.device_code);
      case 1:
        return read_string(member, grant.user_code);
      case 2:
        return read_string(member, grant.verification_uri);
      case 3:
        return read_seconds(member, grant.expires_in);
      default:
        return read_seconds(member, grant.interval);
    }
  };
  if (value.is_array()) {
    // An array is read by position in the order of kMembers, so it must have exactly five
    // elements.
    if (value.size() != std::size(kMembers)) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!read(i, value[i])) return std::nullopt;
    }
    return grant;
  }
  if (!value.is_object()) return std::nullopt;
  for (std::size_t i = 0; i < std::size(kMembers); ++i) {
    auto it = value.find(kMembers[i]);
    // The missing member is tested first, because the end iterator must not be read.
    if (it == value.end() || !read(i, *it)) return std::nullopt;
  }
  return grant;
}

// Gives the URL only when the whole grant passes, codes and times included, so a caller that has a
// URL needs no further checks on the grant.
std::optional<orvak::Url> Grant::verification_url() const {
  auto url = orvak::parse_url(verification_uri);
  if (!url) return std::nullopt;
  // An empty device code has to go before the searches below, as it would be found in any text.
  if (device_code.empty() || device_code.size() > kMaxDeviceCodeBytes) return std::nullopt;
  if (!is_user_code(user_code)) return std::nullopt;
  // The device code is what the poll sends to obtain the session, so it must not show in the user
  // code or in the page's address, which the user sees.
  if (user_code.find(device_code) != std::string::npos) return std::nullopt;
  if (verification_uri.size() > kMaxVerificationUriBytes ||
      verification_uri.find(device_code) != std::string::npos)
    return std::nullopt;
  // Looks at the text as received and not at the parsed URL, whose parts may no longer show such
  // characters.
  if (has_unsafe_character(verification_uri)) return std::nullopt;
  if (url->has_credentials() || url->query || url->fragment) return std::nullopt;
  // Only the end of the path is fixed, so a prefix before "/activate" is accepted, but a slash
  // after it is not.
  if (url->opaque_path || !ends_with(url->path, "/activate")) return std::nullopt;
  // Plain http is accepted only when the page is on this computer.
  if (url->scheme != "https" && !(url->scheme == "http" && is_loopback_host(*url)))
    return std::nullopt;
  if (expires_in < 1 || expires_in > kMaxGrantSeconds) return std::nullopt;
  // At least one poll must fit into the grant's life: with expires_in 5 an interval of 5 passes
  // and 6 is refused.
  if (interval < 1 || interval > expires_in) return std::nullopt;
  return url;
}

// After these errors the same device code can be polled again. Any other code ends the login.
bool keeps_challenge(std::string_view code) {
  return code == "slow_down" || code == "daemon_unavailable" || code == "request_unconfirmed" ||
         code == "authorization_pending";
}

// Takes the slot's mutex itself, so the caller must not hold it.
ClientError settle_failed_poll(LoginSlot& slot, std::uint64_t g, Instant now, ClientError failure) {
  std::lock_guard lock(slot.mutex);
  Login& login = slot.login;
  if (login.active(g, now)) {
    if (keeps_challenge(failure.code)) {
      // Clears the mark of a poll under way but keeps the challenge, so the page can ask again.
      login.challenge->polling = false;
    } else {
      login.clear();
    }
    return failure;
  }
  // Still the same login but out of time, so it is cleared. With another generation the slot
  // belongs to a newer login and is left alone. Either way the caller learns that the login has
  // expired, not why its poll failed.
  if (login.generation == g) login.clear();
  return expired();
}

PollSettle::~PollSettle() {
  // Covers a poll dropped before it was settled, such as a destroyed coroutine. Its code is one
  // that keeps_challenge accepts, so an active login can be polled again instead of staying marked
  // as polling.
  if (slot_) settle_failed_poll(*slot_, generation_, clock_(), {503, "request_unconfirmed"});
}

ClientError PollSettle::failed(ClientError failure) {
  // The slot is taken out before settling. When there is none left, the failure goes back
  // unchanged.
  auto slot = std::move(slot_);
  if (!slot) return failure;
  return settle_failed_poll(*slot, generation_, clock_(), std::move(failure));
}

ClientResult<orvak::Session> commit_login(const Client& client, LoginSlot& slot, std::uint64_t g,
                                          const orvak::Session& session,
                                          const orvak::SessionRevision& expected,
                                          const MonotonicClock& clock, const CommitHook& hook) {
  // Taken by the callback inside the store's lock file and kept, on this thread, until
  // the slot is settled: nothing can come between the rename and the settling.
  std::unique_lock<std::mutex> kept;
  auto commit = [&]() -> bool {
    std::unique_lock lock(slot.mutex);
    // Asked inside the store's lock, at the last moment before the write, because the login may
    // have expired or been replaced since the poll was sent.
    if (!slot.login.active(g, clock())) return false;
    // Moving the lock out keeps the mutex held after the callback returns. On the refusing path
    // above it is released at the return.
    kept = std::move(lock);
    if (hook) hook();
    return true;
  };
  std::optional<ClientResult<bool>> saved;
  try {
    saved.emplace(client.save_login(session, expected, commit));
  } catch (...) {
    // An exception becomes an ordinary error, so the slot below is settled on this path too.
    saved.emplace(orvak::err(private_session_unavailable()));
  }
  // If the callback agreed, this thread already holds the mutex and must not lock it again.
  // Otherwise it is locked here.
  std::unique_lock lock = kept.owns_lock() ? std::move(kept) : std::unique_lock(slot.mutex);
  Login& login = slot.login;
  // Read before the slot is changed, since raising the generation below makes this login inactive.
  bool active = login.active(g, clock());
  bool written = saved->ok() && saved->value();
  // Raising the generation makes later calls for `g` find that it has passed, whether or not the
  // session was saved. A slot that has moved on is not touched.
  if (login.generation == g) {
    login.challenge.reset();
    ++login.generation;
    login.completed = written;
  }
  lock.unlock();
  // A written session counts as success even if the login ran out during the write.
  if (written) return session;
  if (active) {
    if (!saved->ok()) return orvak::err(std::move(*saved).error());
    // Nothing was written and no error given while the login was active, which is reported as a
    // changed session.
    return orvak::err(session_changed(409));
  }
  return orvak::err(expired());
}

namespace signin {

boost::asio::awaitable<ClientResult<Begun>> begin_login(const Client& client) {
  auto base = client.base();
  if (!base) co_return orvak::err(base.error());
  // The revision is read before any request is sent, so a change during the requests shows up in
  // the later comparison.
  auto inspection = client.inspect_session(*base);
  if (!inspection) co_return orvak::err(inspection.error());
  if (inspection->session) {
    auto probe = co_await client.send(
        signin_call("GET", "/v1/me", std::nullopt, inspection->session->token));
    // A stored token that still works means someone is signed in, so no new sign-in begins. Only
    // "unauthorized" lets it go on; any other failure leaves the token's state unknown and is
    // returned.
    if (probe) co_return orvak::err(session_changed(409));
    if (!is_unauthorized(probe.error())) co_return orvak::err(std::move(probe).error());
  }
  auto answer = co_await client.send(
      signin_call("POST", "/v1/auth/device", orvak::Json::object(), std::nullopt));
  if (!answer) co_return orvak::err(std::move(answer).error());
  co_return Begun{std::move(answer).value(), std::move(inspection->revision)};
}

boost::asio::awaitable<ClientResult<orvak::Json>> poll_login(const Client& client,
                                                             std::string device_code,
                                                             orvak::SessionRevision expected) {
  // Checked before the request, because a session gained without a store to keep it in would be
  // lost.
  if (!client.api_base() || !client.sessions()) co_return orvak::err(private_session_unavailable());
  auto current = client.sessions()->revision(*client.api_base());
  if (!current) co_return orvak::err(client.store_unavailable(current.error()));
  // A session stored or removed since the sign-in began stops the poll before the device code is
  // sent.
  if (!(*current == expected)) co_return orvak::err(session_changed(409));
  orvak::Json body = orvak::Json::object();
  body["device_code"] = std::move(device_code);
  co_return co_await client.send(
      signin_call("POST", "/v1/auth/device/token", std::move(body), std::nullopt));
}

boost::asio::awaitable<ClientResult<orvak::Json>> wake(const Client& client, std::string token) {
  co_return co_await client.send(
      signin_call("POST", "/local/v1/wake", std::nullopt, std::move(token)));
}

boost::asio::awaitable<ClientResult<orvak::Unit>> logout(const Client& client,
                                                         std::string revision) {
  auto base = client.base();
  if (!base) co_return orvak::err(base.error());
  auto inspection = client.inspect_session(*base);
  if (!inspection) co_return orvak::err(inspection.error());
  // With nothing stored there is nothing to end, so logging out twice succeeds.
  if (!inspection->session) co_return orvak::Unit{};
  const orvak::Session& stored = *inspection->session;
  // The caller names the session it means. If another has been stored since, that one must not be
  // ended in its place.
  if (revision_for(*base, stored) != revision) co_return orvak::err(session_changed(401));
  auto ended =
      co_await client.send(signin_call("DELETE", "/v1/auth/session", std::nullopt, stored.token));
  // "unauthorized" means the token is already dead, so the local copy can go. After any other
  // failure the session stays stored and logout can be tried again.
  if (!ended && !is_unauthorized(ended.error())) co_return orvak::err(std::move(ended).error());
  // Comes last, as the token is needed for the request above. It is passed along to say which
  // session to forget.
  if (auto forgotten = client.sessions()->forget(*base, stored.token); !forgotten)
    co_return orvak::err(client.store_unavailable(forgotten.error()));
  co_return orvak::Unit{};
}

}  // namespace signin

boost::asio::awaitable<ClientResult<orvak::Json>> open_in_browser(
    boost::asio::any_io_executor blocking, orvak::Launcher launcher, std::string url) {
  // The closure owns the address and the launcher, because it runs on the blocking executor, apart
  // from this coroutine.
  auto open = [url = std::move(url), launcher = std::move(launcher)] {
    return orvak::open_browser(url, launcher);
  };
  auto opened = co_await run_blocking(std::move(blocking), std::move(open));
  // The first test is for the blocking call itself, the second for the browser's launch; the page
  // gets the same error for both.
  if (!opened || !*opened) co_return orvak::err(ClientError{503, "browser_unavailable"});
  co_return orvak::Json(nullptr);
}

}  // namespace tolvi::bridge
