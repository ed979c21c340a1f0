#include "bridge/desktop.hpp"

#include <limits>
#include <utility>

#include "bridge/blocking.hpp"
#include "bridge/catalog.hpp"
#include "bridge/conversation.hpp"
#include "orvak/crypto.hpp"

namespace tolvi::bridge {

namespace {

using boost::asio::awaitable;

using client::invalid_request;
using client::session_changed;
ClientError logout_unconfirmed() {
  return {409, "logout_unconfirmed"};
}
ClientError expired() {
  return {400, "invalid_device_code"};
}

// Failures after which the cached count of that session can no longer be trusted.
bool drops_unread(const ClientError& error) {
  return error.status == 401 || error.status == 403 || error.status == 404 || error.status == 410 ||
         (error.status == 503 && error.code == "revocation_unconfirmed");
}

}  // namespace

std::optional<std::uint32_t> unread_count(const orvak::Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto count = answer.find("unread_count");
  if (count != answer.end()) {
    if (auto value = orvak::json_uint64(*count)) {
      constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
      return static_cast<std::uint32_t>(*value > kMax ? kMax : *value);
    }
  }
  auto flag = answer.find("unread");
  if (flag != answer.end() && flag->is_boolean()) return flag->get<bool>() ? 1U : 0U;
  return std::nullopt;
}

Desktop::Desktop(const orvak::Environment& env) : Desktop(Client::make(env)) {}

Desktop::Desktop(Client client, DesktopOptions options)
    : client_(std::move(client)),
      clock_(std::move(options.clock)),
      random_(std::move(options.random)),
      launcher_(std::move(options.launcher)),
      on_commit_accepted_(std::move(options.on_commit_accepted)),
      login_(std::make_shared<LoginSlot>()) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
  if (!random_) random_ = [](std::span<unsigned char> out) { return orvak::secure_random(out); };
  if (!launcher_) launcher_ = orvak::default_browser_launcher();
  if (options.blocking) {
    blocking_ = *options.blocking;
  } else {
    own_pool_ = std::make_unique<boost::asio::thread_pool>(2);
    blocking_ = own_pool_->get_executor();
  }
}

Desktop::~Desktop() {
  if (own_pool_) own_pool_->join();
}

awaitable<ClientResult<orvak::Json>> Desktop::handle(Request request) const {
  Operation& operation = request.operation;
  // Operations that need no session.
  if (std::holds_alternative<Session>(operation)) co_return co_await session();
  if (std::holds_alternative<BeginLogin>(operation)) co_return co_await begin_login();
  if (std::holds_alternative<OpenLogin>(operation)) co_return co_await open_login();
  if (auto* help = std::get_if<HelpRequest>(&operation)) co_return co_await open_help(help->target);
  if (std::holds_alternative<PollLogin>(operation)) co_return co_await poll_login();
  if (std::holds_alternative<CancelLogin>(operation)) {
    auto cancelled = try_cancel_login();
    if (!cancelled) co_return orvak::err(std::move(cancelled).error());
    co_return orvak::Json(nullptr);
  }
  // The shell answers this one itself.
  if (std::holds_alternative<ShellReady>(operation)) co_return orvak::err(invalid_request());

  if (!request.revision) co_return orvak::err(session_changed());
  if (std::holds_alternative<Logout>(operation))
    co_return co_await logout(std::move(*request.revision));
  auto scoped = scope(*request.revision);
  if (!scoped) co_return orvak::err(std::move(scoped).error());
  co_return co_await scoped_operation(*scoped, request);
}

awaitable<ClientResult<Answer>> Desktop::answer(Request request) const {
  auto query = list_query(request.operation);
  if (!query || !request.revision) {
    auto reply = co_await handle(std::move(request));
    if (!reply) co_return orvak::err(std::move(reply).error());
    co_return Answer{std::move(reply).value(), nullptr};
  }
  auto scoped = scope(*request.revision);
  if (!scoped) co_return orvak::err(std::move(scoped).error());
  auto listed = co_await catalog(*scoped, lists_, query->first_path, request.snapshot,
                                 query->strip_subscription);
  if (!listed) co_return orvak::err(std::move(listed).error());
  co_return Answer{nullptr, std::move(listed).value()};
}

ClientResult<ScopedClient> Desktop::scope(const std::string& revision) const {
  if (is_signing_out(revision)) return orvak::err(logout_unconfirmed());
  auto scoped = client_.scoped(revision);
  if (!scoped) return orvak::err(session_changed());
  return std::move(*scoped);
}

awaitable<ClientResult<orvak::Json>> Desktop::scoped_operation(const ScopedClient& scoped,
                                                               Request& request) const {
  Operation& operation = request.operation;
  if (std::holds_alternative<Sync>(operation))
    co_return co_await scoped.request("POST", "/local/v1/sync", std::nullopt, false);
  if (std::holds_alternative<Account>(operation)) {
    auto answer = co_await scoped.request("GET", "/v1/me", std::nullopt, request.snapshot);
    if (!answer) co_return answer;
    co_return account(std::move(answer).value());
  }
  if (std::holds_alternative<Unread>(operation)) co_return co_await unread_operation(scoped);
  co_return co_await run_workspace_operation(scoped, operation, request.snapshot, random_);
}

awaitable<ClientResult<orvak::Json>> Desktop::session() const {
  auto stored = client_.session_revision();
  if (!stored) co_return orvak::err(std::move(stored).error());
  const std::optional<std::string>& revision = stored.value();
  bool signing_out = revision && is_signing_out(*revision);
  co_return orvak::Json{{"revision", revision ? orvak::Json(*revision) : orvak::Json(nullptr)},
                        {"signing_out", signing_out},
                        {"version", kVersion}};
}

awaitable<ClientResult<orvak::Json>> Desktop::unread_operation(const ScopedClient& scoped) const {
  // Always the runtime's cached count: the page's snapshot flag does not matter here.
  auto answer = co_await scoped.request("GET", "/local/v1/unread", std::nullopt, true);
  {
    std::lock_guard lock(unread_mutex_);
    if (!answer) {
      if (drops_unread(answer.error()) && unread_cache_ &&
          unread_cache_->first == scoped.revision())
        unread_cache_.reset();
    } else if (auto count = unread_count(*answer)) {
      unread_cache_.emplace(scoped.revision(), *count);
    }
  }
  co_return answer;
}

std::uint32_t Desktop::unread() const {
  // The record as parsed at the last check while its bytes are unchanged: the title is
  // refreshed after every unread call.
  auto stored = client_.revision();
  if (!stored) return 0;
  const std::string& revision = *stored;
  if (is_signing_out(revision)) return 0;
  std::lock_guard lock(unread_mutex_);
  if (unread_cache_ && unread_cache_->first == revision) return unread_cache_->second;
  return 0;
}

std::chrono::milliseconds Desktop::timeout(const Operation& operation) const {
  if (std::holds_alternative<Sync>(operation)) return client_.timeout_for("POST", "/local/v1/sync");
  if (std::holds_alternative<WorkspaceChange>(operation))
    return client_.timeout_for("POST", "/local/v1/managed-agents/access");
  if (std::holds_alternative<ListLocalModels>(operation))
    return client_.timeout_for("POST", "/local/v1/model/catalog");
  if (std::holds_alternative<CheckLocalModel>(operation))
    return client_.timeout_for("POST", "/local/v1/model/check");
  return client_.timeout_for("GET", client::kProbePath);
}

bool Desktop::answers_itself(const Operation& operation) {
  return std::holds_alternative<Session>(operation) ||
         std::holds_alternative<CancelLogin>(operation);
}

bool Desktop::is_signing_out(std::string_view revision) const {
  std::lock_guard lock(logout_mutex_);
  return signing_out_revision_ && *signing_out_revision_ == revision;
}

ClientResult<orvak::Unit> Desktop::try_cancel_login() const {
  std::lock_guard lock(login_->mutex);
  Login& login = login_->login;
  if (login.completed) return orvak::err(ClientError{409, "session_changed"});
  login.challenge.reset();
  ++login.generation;
  return orvak::Unit{};
}

awaitable<ClientResult<orvak::Json>> Desktop::begin_login() const {
  std::uint64_t g = 0;
  {
    std::lock_guard lock(login_->mutex);
    g = login_->login.clear();
  }
  auto begun = co_await signin::begin_login(client_);
  if (!begun) co_return orvak::err(std::move(begun).error());
  auto grant = Grant::deserialize(begun->answer);
  if (!grant) co_return orvak::err(client::invalid_response());
  auto url = grant->verification_url();
  if (!url) co_return orvak::err(client::invalid_response());

  Instant accepted = clock_();
  std::chrono::seconds lifetime(grant->expires_in);
  std::chrono::seconds interval(grant->interval);
  {
    std::lock_guard lock(login_->mutex);
    Login& login = login_->login;
    if (login.generation != g) co_return orvak::err(expired());
    login.challenge = Challenge{
        .device_code = std::move(grant->device_code),
        .verification_url = std::move(*url),
        .deadline = accepted + lifetime,
        .next_poll_at = accepted + interval,
        .interval = interval,
        .store_revision = std::make_shared<const orvak::SessionRevision>(std::move(begun->store)),
        .polling = false,
    };
  }
  co_return orvak::Json{{"code", std::move(grant->user_code)},
                        {"expires_in", grant->expires_in},
                        {"interval", grant->interval}};
}

awaitable<ClientResult<orvak::Json>> Desktop::open_login() const {
  std::string url;
  {
    std::lock_guard lock(login_->mutex);
    const Login& login = login_->login;
    if (!login.challenge || clock_() >= login.challenge->deadline) co_return orvak::err(expired());
    // The parser's own form, never the runtime's text.
    url = login.challenge->verification_url.href();
  }
  co_return co_await open_in_browser(blocking_, launcher_, std::move(url));
}

awaitable<ClientResult<orvak::Json>> Desktop::open_help(HelpTarget target) const {
  co_return co_await open_in_browser(blocking_, launcher_, help_url(target));
}

awaitable<ClientResult<orvak::Json>> Desktop::poll_login() const {
  std::shared_ptr<LoginSlot> slot = login_;
  std::uint64_t g = 0;
  std::string device_code;
  std::shared_ptr<const orvak::SessionRevision> store;
  {
    std::lock_guard lock(slot->mutex);
    Login& login = slot->login;
    Instant now = clock_();
    g = login.generation;
    if (!login.challenge || now >= login.challenge->deadline) co_return orvak::err(expired());
    Challenge& challenge = *login.challenge;
    if (challenge.polling || now < challenge.next_poll_at)
      co_return orvak::err(ClientError{428, "authorization_pending"});
    challenge.next_poll_at = now + challenge.interval;
    challenge.polling = true;
    device_code = challenge.device_code;
    store = challenge.store_revision;
  }
  // From here every way out settles the slot, also a dropped task.
  PollSettle settle(slot, g, clock_);

  auto answer = co_await signin::poll_login(client_, std::move(device_code), *store);
  if (!answer) co_return orvak::err(settle.failed(std::move(answer).error()));
  // A token that is not a live human session is a bad answer, not a storage fault.
  auto read = orvak::Session::from_json(*answer);
  if (!read || !read->valid()) co_return orvak::err(settle.failed(client::invalid_response()));

  auto commit = [client = client_, slot, g, session = std::move(read).value(), store,
                 clock = clock_, hook = on_commit_accepted_, settle = std::move(settle)]() mutable {
    settle.dismiss();
    return commit_login(client, *slot, g, session, *store, clock, hook);
  };
  auto committed = co_await run_blocking(blocking_, std::move(commit));
  if (!committed) co_return orvak::err(ClientError{500, "private_session_unavailable"});
  if (!*committed) co_return orvak::err(std::move(*committed).error());
  // The runtime takes the new session up by itself sooner or later: a failed wake is
  // not a failed sign-in.
  (void)co_await signin::wake(client_, committed->value().token);
  co_return orvak::Json(nullptr);
}

awaitable<ClientResult<orvak::Json>> Desktop::logout(std::string revision) const {
  {
    std::lock_guard lock(logout_mutex_);
    auto stored = client_.session_revision();
    if (stored && stored->has_value() && **stored != revision)
      co_return orvak::err(session_changed());
    signing_out_revision_ = revision;
    if (!stored) co_return orvak::err(std::move(stored).error());
  }
  std::uint64_t h = 0;
  {
    std::lock_guard lock(login_->mutex);
    h = login_->login.generation;
  }
  auto done = co_await signin::logout(client_, revision);
  if (!done) co_return orvak::err(std::move(done).error());
  {
    std::lock_guard lock(logout_mutex_);
    if (signing_out_revision_ == revision) signing_out_revision_.reset();
  }
  {
    std::lock_guard login_lock(login_->mutex);
    if (login_->login.generation == h) login_->login.clear();
    std::lock_guard unread_lock(unread_mutex_);
    unread_cache_.reset();
  }
  co_return orvak::Json(nullptr);
}

}  // namespace tolvi::bridge
