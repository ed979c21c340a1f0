// A call made for one stored session counts only if that session is still the
// stored one both before and after the runtime answered.

#include "client/client.hpp"

namespace tolvi {

using client::session_changed;

// The stored revision is wrapped in an optional so that a client holding no revision compares
// unequal and counts as changed.
bool ScopedClient::still_current() const {
  return client_.revision() == std::optional<std::string>(revision_);
}

// The arguments are taken by value because the coroutine suspends while the call runs, and
// references to the caller's strings could dangle by then.
boost::asio::awaitable<ClientResult<orvak::Json>> ScopedClient::authenticated(
    std::string method, std::string path, std::optional<orvak::Json> body,
    std::optional<std::string> key, bool local_read) const {
  // With the session already replaced, nothing is sent under the old token.
  if (!still_current()) co_return orvak::err(session_changed());
  Call call{std::move(method), std::move(path), std::move(body), token_,
            std::move(key),    local_read};
  auto result = co_await client_.send(std::move(call));
  // The result is dropped here even when the call succeeded, so for a write session_changed does
  // not mean that the runtime left it undone.
  if (!still_current()) co_return orvak::err(session_changed());
  co_return result;
}

boost::asio::awaitable<ClientResult<BodyText>> ScopedClient::get_text(std::string path,
                                                                      bool local_read) const {
  if (!still_current()) co_return orvak::err(session_changed());
  // Carries neither body nor key; the token ties the read to this session, as in authenticated.
  Call call{"GET", std::move(path), std::nullopt, token_, std::nullopt, local_read};
  auto result = co_await client_.send_text(std::move(call));
  if (!still_current()) co_return orvak::err(session_changed());
  co_return result;
}

// Not a coroutine itself: it hands on the awaitable of authenticated, whose first session check
// runs only once that is awaited.
boost::asio::awaitable<ClientResult<orvak::Json>> ScopedClient::request(
    std::string method, std::string path, std::optional<orvak::Json> body, bool local_read) const {
  return authenticated(std::move(method), std::move(path), std::move(body), std::nullopt,
                       local_read);
}

// The key travels as the idempotency-key header, and the call never asks for a local read.
boost::asio::awaitable<ClientResult<orvak::Json>> ScopedClient::send_message_with_key(
    std::string path, orvak::Json body, std::string key) const {
  return authenticated("POST", std::move(path), std::move(body), std::move(key), false);
}

}  // namespace tolvi
