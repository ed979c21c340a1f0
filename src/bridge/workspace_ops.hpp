#pragma once
// The operations that read and change the user's workspace through the request's
// scoped client, and the opening of a help page.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "bridge/agent_settings.hpp"
#include "bridge/request.hpp"
#include "client/client.hpp"
#include "client/error.hpp"
#include "orvak/json.hpp"

namespace tolvi::bridge {

// Fills the buffer with cryptographically secure random bytes; false when it cannot.
using RandomSource = std::function<bool(std::span<unsigned char>)>;

// The public web site that the help pages live on.
inline constexpr std::string_view kHelpOrigin = "https://tolvi.app";

inline constexpr std::size_t kMaxInboxCursorBytes = 1024;
inline constexpr std::size_t kMaxMentionQueryLength = 80;  // Unicode scalar values
inline constexpr std::uint64_t kMaxReadSequence = 9'223'372'036'854'775'807ULL;

// One name=value pair in application/x-www-form-urlencoded form.
std::string query_param(std::string_view name, std::string_view value);

// The address of a help page.
std::string help_url(HelpTarget target);

// Posts with a freshly drawn 32-digit key; 500 "message_key_unavailable" and nothing
// sent when no random bytes can be had.
boost::asio::awaitable<ClientResult<orvak::Json>> send_message(const ScopedClient& client,
                                                               std::string path, orvak::Json body,
                                                               const RandomSource& random);

// The runtime list that an operation reads in whole (see catalog), if it reads one.
struct ListQuery {
  std::string_view first_path;
  bool strip_subscription = false;
};
std::optional<ListQuery> list_query(const Operation& operation);

// Runs one workspace operation (every operation but the session, sign-in, sign-out,
// help and the frame's own sync, account and unread): its member checks, then its
// runtime calls one after another, then its reply. A refusal sends nothing.
boost::asio::awaitable<ClientResult<orvak::Json>> run_workspace_operation(
    const ScopedClient& client, Operation& operation, bool snapshot, const RandomSource& random);

}  // namespace tolvi::bridge
