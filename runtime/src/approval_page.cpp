#include "approval_page.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "auth.hpp"
#include "ids.hpp"
#include "lingering_close.hpp"
#include "log.hpp"
#include "orvak/encoding.hpp"
#include "transfer_coding.hpp"

namespace orvak::runtime {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The cookie set in form_page() carries the same span as Max-Age=900 (15 * 60 seconds); change the
// two together.
constexpr auto kFormTokenLifetime = std::chrono::minutes(15);
// Every form shown takes a place, the error pages that repeat the form included. Beyond this
// number the oldest form stops working.
constexpr std::size_t kMaxFormTokens = 1024;
// A person mistypes a few times; a guesser gets about six codes a minute from one address.
constexpr AttemptPolicy kCodesPerClient{5, std::chrono::seconds(10)};
// One deadline for the whole exchange, from the start of reading until the answer is written; it
// is not renewed as bytes arrive.
constexpr auto kRequestTimeout = std::chrono::seconds(20);
constexpr const char* kCookie = "orvak_approval";

// Each input character is replaced once, so the ampersands written here are not escaped again:
// "<b>" becomes "&lt;b&gt;". Quotes are covered too, which lets the result stand inside an
// attribute value.
std::string escape_html(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Only the title is escaped here. The content goes in as markup, so a caller must escape any text
// in it that is not its own literal.
std::string page(const std::string& title, const std::string& content) {
  return R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)" +
         escape_html(title) +
         R"(</title>
<style>
body{font-family:system-ui,sans-serif;background:#f5f6f8;color:#1d2330;margin:0}
main{max-width:26rem;margin:12vh auto;background:#fff;border-radius:12px;padding:2rem;
box-shadow:0 2px 12px rgba(0,0,0,.08)}
h1{font-size:1.3rem;margin:0 0 .75rem}p{line-height:1.5}
input[type=text]{font-size:1.4rem;letter-spacing:.2em;text-transform:uppercase;width:100%;
box-sizing:border-box;padding:.5rem;border:1px solid #c5cad3;border-radius:8px}
.row{display:flex;gap:.75rem;margin-top:1rem}
button{flex:1;font-size:1rem;padding:.6rem;border-radius:8px;border:1px solid #c5cad3;
background:#fff;cursor:pointer}
button.primary{background:#2557d6;border-color:#2557d6;color:#fff}
.notice{background:#fff4e5;border-radius:8px;padding:.6rem .8rem}
@media (prefers-color-scheme: dark){body{background:#15181e;color:#e7e9ee}
main{background:#1f232b}input[type=text],button{background:#15181e;color:#e7e9ee}}
</style></head><body><main>)" +
         content + "</main></body></html>\n";
}

// Pairs are split before they are decoded, so an encoded "&" or "=" stays part of its value:
// "a=1%262&a=3" gives a the value "1&2". The first of two equal names wins, and a pair that does
// not decode is dropped.
std::map<std::string, std::string> parse_form(const std::string& body) {
  std::map<std::string, std::string> out;
  std::string_view rest = body;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    std::string pair(rest.substr(0, amp));
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    // Must come before percent-decoding: a "%2B" then still turns into a real plus sign instead of
    // a space.
    for (char& c : pair) {
      if (c == '+') c = ' ';
    }
    auto eq = pair.find('=');
    auto name = decode_percent(pair.substr(0, eq));
    auto value = decode_percent(eq == std::string::npos ? "" : pair.substr(eq + 1));
    if (name && value && !out.count(*name)) out.emplace(*name, *value);
  }
  return out;
}

std::string cookie_value(const std::string& header, const std::string& name) {
  std::string_view rest = header;
  while (!rest.empty()) {
    auto semi = rest.find(';');
    std::string_view item = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    // The "=" is part of the comparison, so a cookie whose name only begins with this one does not
    // match. The first match wins, and an absent cookie looks the same as an empty one.
    if (item.substr(0, name.size() + 1) == name + "=") {
      return std::string(item.substr(name.size() + 1));
    }
  }
  return {};
}

// Differences are gathered over the whole length, so the time taken does not show where the first
// one lies. Unequal lengths do return early.
bool constant_time_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

// The acceptor and lookup_done_ share one strand, which is why checking_ needs no lock. Account
// lookups run on a strand of their own, one at a time, without holding up the accept loop.
// lookup_done_ takes its executor from acceptor_, so acceptor_ must be declared before it.
ApprovalPage::ApprovalPage(asio::io_context& io, Store& store, std::size_t max_connections)
    : io_(io),
      store_(store),
      acceptor_(asio::make_strand(io)),
      lookup_done_(acceptor_.get_executor()),
      checker_(asio::make_strand(io)),
      account_(::geteuid()),
      form_tokens_(kMaxFormTokens, kFormTokenLifetime),
      code_attempts_(kCodesPerClient),
      connections_(SlotLimits{max_connections, kApprovalSlots.per_peer}) {}

// Each step runs only if the one before succeeded, so the message returned is that of the first
// failure. With port 0 the system picks a free port, which is why port_ is read back from the
// socket.
std::optional<std::string> ApprovalPage::listen(std::uint16_t port) {
  boost::system::error_code ec;
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
  acceptor_.open(endpoint.protocol(), ec);
  // Programs started by this process must not inherit the listening socket, or it would stay open
  // in them.
  if (!ec) ::fcntl(acceptor_.native_handle(), F_SETFD, FD_CLOEXEC);
  // Has an effect only if set before bind; it lets a restarted process take the port while old
  // connections still linger.
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return ec.message();
  port_ = acceptor_.local_endpoint().port();
  return std::nullopt;
}

std::string ApprovalPage::new_form_token() {
  std::string token = random_token(32);
  auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  form_tokens_.add(token, now);
  return token;
}

// Taking removes the token, so sending the same form twice succeeds at most once.
bool ApprovalPage::take_form_token(const std::string& token) {
  std::lock_guard<std::mutex> lock(mutex_);
  return form_tokens_.take(token, std::chrono::steady_clock::now());
}

// Every call issues a fresh token and puts it in both the cookie and the hidden field, and
// answer() requires the two to match. An error page built here can therefore be submitted again
// straight away.
ApprovalPage::Answer ApprovalPage::form_page(unsigned status, const std::string& notice) {
  std::string token = new_form_token();
  Answer a;
  a.status = status;
  // HttpOnly keeps the token from page scripts, and SameSite=Strict makes the browser leave the
  // cookie out of requests that other sites start.
  a.set_cookie = std::string(kCookie) + "=" + token +
                 "; Path=/activate; HttpOnly; SameSite=Strict; Max-Age=900";
  std::string content = "<h1>Sign in to TOLVI</h1>";
  if (!notice.empty()) content += "<p class=\"notice\">" + escape_html(notice) + "</p>";
  content +=
      "<p>Enter the code that TOLVI shows, then approve the sign-in if you started it.</p>"
      "<form method=\"post\" action=\"/activate\" autocomplete=\"off\">"
      "<input type=\"hidden\" name=\"form_token\" value=\"" +
      token +
      "\"><label for=\"user_code\">Code</label>"
      "<input type=\"text\" id=\"user_code\" name=\"user_code\" maxlength=\"16\" "
      "placeholder=\"XXXX-XXXX\" required autofocus>"
      "<div class=\"row\"><button type=\"submit\" name=\"decision\" value=\"deny\">Deny</button>"
      "<button class=\"primary\" type=\"submit\" name=\"decision\" value=\"approve\">Approve"
      "</button></div></form>";
  a.body = page("Sign in to TOLVI", content);
  return a;
}

// The checks run from cheap to costly: address, path, method, proof that the form came from this
// page, and only then the code itself. Calls for different connections may overlap, so shared
// state is touched only under its locks.
ApprovalPage::Answer ApprovalPage::answer(const std::string& client, const std::string& method,
                                          const std::string& target, const std::string& host,
                                          const std::string& origin_header,
                                          const std::string& fetch_site, const std::string& cookie,
                                          const std::string& content_type,
                                          const std::string& body) {
  std::string port = std::to_string(port_);
  // Only this page's own host names: another name would be DNS rebinding.
  if (host != "127.0.0.1:" + port && host != "localhost:" + port) {
    return Answer{421, page("Wrong address", "<h1>Wrong address</h1>"), "", ""};
  }
  // The query is ignored: "/activate?x=1" is the same page. Without a "?" find() gives npos and
  // the whole target is kept.
  std::string path = target.substr(0, target.find('?'));
  if (path != "/activate") {
    return Answer{404, page("Not found", "<h1>Not found</h1>"), "", ""};
  }
  if (method == "GET") return form_page(200, "");
  if (method != "POST") return Answer{405, page("Not allowed", "<h1>Not allowed</h1>"), "", ""};

  auto form = parse_form(body);
  std::string token = form.count("form_token") ? form["form_token"] : "";
  // Browsers may omit Origin and Sec-Fetch-Site, so an absent header passes and the token pair has
  // to decide. A header that is present must match; "none" marks a navigation the user started.
  bool same_origin = origin_header.empty() || origin_header == "http://" + host;
  bool same_site = fetch_site.empty() || fetch_site == "same-origin" || fetch_site == "none";
  // Only the beginning is compared, so a parameter such as "; charset=UTF-8" may follow.
  bool form_type = content_type.rfind("application/x-www-form-urlencoded", 0) == 0;
  std::string cookie_token = cookie_value(cookie, kCookie);
  // take_form_token() stands last because it uses the token up; a request that fails an earlier
  // test leaves the token valid. The empty test is needed because an empty token would equal a
  // missing cookie.
  if (!same_origin || !same_site || !form_type || token.empty() ||
      !constant_time_equal(token, cookie_token) || !take_form_token(token)) {
    return form_page(403, "This request did not come from this page. Please try again.");
  }
  std::string decision = form.count("decision") ? form["decision"] : "";
  // The token is already spent here, so the reply has to be a new form and not just a message.
  if (decision != "approve" && decision != "deny") {
    return form_page(400, "Choose Approve or Deny.");
  }
  DecisionResult result;
  std::optional<std::chrono::seconds> wait;
  {
    // Held from the check to the charge, so that tries at once cannot pass the limit together.
    auto lock = store_.lock();
    auto now = std::chrono::steady_clock::now();
    {
      // mutex_ is held only around each use of the counter and is not recursive. form_page() locks
      // it as well, so it must not be called inside these scopes.
      std::lock_guard<std::mutex> attempts(mutex_);
      wait = code_attempts_.wait(client, now);
    }
    // A limited client learns nothing about the code, right or wrong.
    if (!wait) {
      // A form without user_code passes an empty string here, because operator[] inserts one.
      result = decide_grant(store_.db(), form["user_code"], decision == "approve");
      // Only a code that matches no grant costs a try; an approval or a denial is free.
      if (result.decision == Decision::unknown) {
        std::lock_guard<std::mutex> attempts(mutex_);
        code_attempts_.wrong(client, now);
      }
    }
  }
  // Must be tested before result: when the client had to wait, decide_grant() was not called and
  // result holds no real decision.
  if (wait) {
    log_info("a user code was refused: too many wrong codes");
    Answer limited =
        form_page(429, "Too many wrong codes were tried. Wait " + std::to_string(wait->count()) +
                           " seconds, then enter the code again.");
    limited.retry_after = std::to_string(wait->count());
    return limited;
  }
  if (result.decision == Decision::unknown) {
    return form_page(400, "That code is not valid or has expired. Check the code in TOLVI.");
  }
  if (result.decision == Decision::denied) {
    log_info("a device authorization was denied");
    return Answer{200,
                  page("Sign-in denied",
                       "<h1>Sign-in denied</h1><p>TOLVI was not signed in. You can close this "
                       "page.</p>"),
                  "", ""};
  }
  log_info("a device authorization was approved");
  return Answer{
      200,
      page("Signed in", "<h1>You're signed in</h1><p>TOLVI is signed in as <strong>" +
                            escape_html(result.display_name) +
                            "</strong>. You can close this page and return to TOLVI.</p>"),
      "", ""};
}

namespace {

// Looking a field up by name gives only the first of several. Counting refuses a request with two
// Host headers, where answer() would check one and ignore the other, as well as a request with
// none.
bool one_host(const http::request<http::string_body>& req) {
  std::size_t hosts = 0;
  for (const auto& field : req) hosts += field.name() == http::field::host ? 1 : 0;
  return hosts == 1;
}

// Handles one request and one answer on the socket's strand. The socket and peer are held by value
// so that they last as long as the coroutine; page is a reference and must outlive it. Both ways
// out release the connection's slot.
asio::awaitable<void> serve(std::shared_ptr<tcp::socket> shared, ConnectionSlots::Id id,
                            std::string peer, ApprovalPage& page) {
  tcp::socket& socket = *shared;
  auto timer = std::make_shared<asio::steady_timer>(socket.get_executor());
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  // A header or body above its 16 KiB limit ends the read with an error, which is answered below
  // with 400.
  parser.body_limit(16 * 1024);
  parser.header_limit(16 * 1024);
  timer->expires_after(kRequestTimeout);
  // The handler shares ownership, so the socket still exists when it fires. Closing the socket
  // ends the pending read or write; a cancelled timer arrives with an error and closes nothing.
  timer->async_wait([shared](boost::system::error_code ec) {
    if (!ec) {
      boost::system::error_code ignored;
      shared->close(ignored);
    }
  });
  boost::system::error_code ec;
  co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor ||
      !socket.is_open()) {
    // Closed for lack of room or time: nobody is left to answer.
    timer->cancel();
    page.connections().release(id);
    co_return;
  }
  page.connections().set_idle(id, false);
  ApprovalPage::Answer a;
  // Refused before its request was read to the end: the client may still be writing.
  bool early = false;
  if (ec) {
    a.status = 400;
    a.body = "Bad request\n";
    early = true;
  } else if (!known_transfer_codings(parser.get())) {
    a.status = 501;
    a.body = "Not implemented: a transfer coding other than chunked\n";
  } else if (!one_host(parser.get())) {
    a.status = 400;
    a.body = "Bad request: one Host header is required\n";
  } else {
    auto req = parser.release();
    // An absent header reads as an empty string, which is how answer() recognises one that was not
    // sent.
    auto header = [&](http::field f) { return std::string(req[f]); };
    a = page.answer(peer, std::string(req.method_string()), std::string(req.target()),
                    header(http::field::host), header(http::field::origin),
                    std::string(req["Sec-Fetch-Site"]), header(http::field::cookie),
                    header(http::field::content_type), req.body());
  }
  http::response<http::string_body> res(static_cast<http::status>(a.status), 11);
  res.set(http::field::content_type, "text/html; charset=utf-8");
  // Each form holds a one-time token, so no cache may keep the page and show it later.
  res.set(http::field::cache_control, "no-store");
  res.set("X-Frame-Options", "DENY");
  res.set("X-Content-Type-Options", "nosniff");
  res.set("Referrer-Policy", "no-referrer");
  // Everything is forbidden except what page() uses: its inline style block and a form that posts
  // back to this address. A script or image added to the page would need a change here.
  res.set("Content-Security-Policy",
          "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
          "frame-ancestors 'none'; base-uri 'none'");
  if (!a.set_cookie.empty()) res.set(http::field::set_cookie, a.set_cookie);
  if (!a.retry_after.empty()) res.set(http::field::retry_after, a.retry_after);
  res.keep_alive(false);
  res.body() = std::move(a.body);
  // Works out Content-Length from the body, so it must follow the assignment of the body.
  res.prepare_payload();
  co_await http::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
  timer->cancel();
  // Closing while request bytes are still unread can make TCP reset the connection and lose the
  // answer before the client has read it. If the write failed there is no answer to protect.
  if (early && !ec) {
    page.connections().set_idle(id, true);
    co_await lingering_close(shared);
  }
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  page.connections().release(id);
}

// Another account's connection, or one whose account is unknown: a notice sent at once,
// without waiting for its request, and the connection closed.
void refuse(tcp::socket& socket) {
  static constexpr std::string_view kBody =
      "Forbidden: this sign-in page serves only the account that runs it.\n";
  // Built once, on first use. The length is taken from kBody, so the text can change without
  // touching the header.
  static const std::string kAnswer =
      "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
      std::to_string(kBody.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" +
      std::string(kBody);
  // A new connection's send buffer takes this whole; if not, nothing more is tried.
  ::send(socket.native_handle(), kAnswer.data(), kAnswer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace

// Runs on the acceptor's strand until the acceptor is closed. At most kPeerChecks sockets are
// between accept and the end of their check at any time.
asio::awaitable<void> ApprovalPage::accept_loop() {
  bool reported = false;
  for (;;) {
    boost::system::error_code ec;
    // The connections not yet looked up wait in the listen queue meanwhile.
    while (checking_ >= kPeerChecks) {
      // The timer serves as a signal: it never expires by itself, and cancel() wakes the wait.
      // Both a finished check and stop() cancel it, so the acceptor and the count are looked at
      // again afterwards.
      lookup_done_.expires_at(asio::steady_timer::time_point::max());
      co_await lookup_done_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      if (!acceptor_.is_open()) co_return;
    }
    // A strand for each connection keeps its read, write and timeout handlers from running at
    // once, while separate connections can still run side by side.
    tcp::socket socket(asio::make_strand(io_));
    co_await acceptor_.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) co_return;
    if (ec) {
      // Out of descriptors or similar: the connection waits in the queue meanwhile.
      if (!reported) log_error("approval page: accept failed: ", ec.message());
      reported = true;
      // Without a pause the loop would spin, since the waiting connection makes accept fail again
      // at once.
      asio::steady_timer pause(io_, kAcceptPause);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    reported = false;
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    ++checking_;
    // The socket is moved into the handler, which must be mutable to move it on to check().
    asio::post(checker_, [this, socket = std::move(socket)]() mutable {
      check(std::move(socket));
      // The count belongs to the acceptor's strand, so it is lowered there and not on the
      // checker's.
      asio::post(acceptor_.get_executor(), [this] {
        --checking_;
        lookup_done_.cancel();
      });
    });
  }
}

// Runs on the checker strand and owns the socket. On an early return the socket is closed, either
// explicitly or by its destructor.
void ApprovalPage::check(tcp::socket socket) {
  // Decided before the connection takes anything the owner's connections need.
  if (lookup_.owner_of(socket.native_handle()) != account_) {
    refuse(socket);
    return;
  }
  boost::system::error_code peer_ec;
  auto remote = socket.remote_endpoint(peer_ec);
  // The peer has already gone, so there is no address to count the connection under.
  if (peer_ec) return;
  std::string peer = remote.address().to_string();
  auto shared = std::make_shared<tcp::socket>(std::move(socket));
  auto id = connections_.admit(peer, shared);
  // No slot was granted, so the connection is closed without an answer.
  if (!id) {
    boost::system::error_code ignored;
    shared->close(ignored);
    return;
  }
  auto executor = shared->get_executor();
  asio::co_spawn(executor, serve(shared, *id, std::move(peer), *this), asio::detached);
}

// Without a successful listen() the acceptor is not open, and the loop ends at its first accept.
void ApprovalPage::start() {
  asio::co_spawn(acceptor_.get_executor(), accept_loop(), asio::detached);
}

// Posted, so that the acceptor is closed on the strand that uses it. The cancel wakes a loop that
// waits for a check to finish. Connections already accepted are left to finish or run into their
// timeout, so the page must outlive them.
void ApprovalPage::stop() {
  asio::post(acceptor_.get_executor(), [this] {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    lookup_done_.cancel();
  });
}

}  // namespace orvak::runtime
