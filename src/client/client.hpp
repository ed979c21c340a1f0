#pragma once
// The runtime link's face towards the bridge and the shell: what the environment said
// at start-up, the stored human session and its revision, and the checked HTTP/1.1
// exchange with the runtime over its private socket.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "client/error.hpp"
#include "orvak/json.hpp"
#include "orvak/paths.hpp"
#include "orvak/sessions.hpp"

namespace tolvi {

// One runtime call's arguments.
struct Call {
  std::string method;
  std::string path;
  std::optional<orvak::Json> body;
  std::optional<std::string> token;
  std::optional<std::string> key;
  bool local_read = false;
};

class ScopedClient;

// A response body as the runtime sent it, unparsed; none for "204 No Content".
using BodyText = std::optional<std::string>;

// Says on standard error why the session store cannot be used (the page only learns
// "private_session_unavailable") or why its session does not count (the page sees none),
// once per problem rather than at every check.
class StoreReports {
 public:
  void failed(const orvak::IoError& error);
  // A record that parses but holds a malformed or expired token: signed out, and said so.
  void invalid_session(const std::filesystem::path& file);
  void recovered();

 private:
  void say(std::string line);
  std::mutex mutex_;
  std::string last_;
};

// The last record read from the store, parsed, with its revision: a call checks the
// store several times, but reads the file again only when its status changed, and parses
// and digests it again only when its bytes did.
class RecordMemo {
 public:
  struct Entry {
    orvak::Session session;
    std::string revision;
  };
  // The record in the file now, or nullopt when the store or the file is not private or
  // holds no record.
  std::optional<Entry> current(const orvak::Sessions& sessions, const std::filesystem::path& file,
                               std::string_view api_base);
  // The parsed record and revision for these bytes, or nullopt when they are no record.
  std::optional<Entry> lookup(const std::string& bytes, std::string_view api_base,
                              const std::optional<orvak::FileFingerprint>& settled);

 private:
  std::mutex mutex_;
  std::string bytes_;
  std::optional<Entry> entry_;
  // The file's status when bytes_ were read, once it can stand for them.
  std::optional<orvak::FileFingerprint> settled_;
};

class Client {
 public:
  // Reads the environment snapshot and clears temporary files that a crashed sign-in
  // left in the store; never fails, missing parts are reported per call.
  static Client make(const orvak::Environment& env);
  // Built from parts already resolved (tests, tools).
  static Client from_parts(std::optional<std::filesystem::path> state_dir,
                           std::optional<std::string> api_base,
                           std::shared_ptr<const orvak::Sessions> sessions);
  Client() = default;

  const std::optional<std::filesystem::path>& state_dir() const { return state_dir_; }
  const std::optional<std::string>& api_base() const { return api_base_; }
  const std::shared_ptr<const orvak::Sessions>& sessions() const { return sessions_; }

  // Scales every time-out (tests shorten them); 1.0 in the program.
  void set_timeout_scale(double scale) { timeout_scale_ = scale; }
  double timeout_scale() const { return timeout_scale_; }
  // By method and exact target (a query makes it another target), already scaled.
  std::chrono::milliseconds timeout_for(std::string_view method, std::string_view path) const;

  // One checked exchange: connect, peer check, probe, request, response.
  boost::asio::awaitable<ClientResult<orvak::Json>> send(Call call) const;
  // The same exchange and checks, the body left unparsed (see client::decode_text); for
  // calls without a key only, else 400 "invalid_request".
  boost::asio::awaitable<ClientResult<BodyText>> send_text(Call call) const;

  ClientResult<std::string> base() const;
  std::optional<std::string> revision() const;
  ClientResult<std::optional<std::string>> session_revision() const;
  ClientResult<orvak::Inspection> inspect_session(std::string_view api_base) const;
  std::optional<ScopedClient> scoped(std::string_view revision) const;
  ClientResult<bool> save_login(const orvak::Session& session,
                                const std::optional<orvak::SessionRevision>& expected,
                                const orvak::Sessions::Commit& commit) const;
  // The store failed: the caller answers 500 "private_session_unavailable".
  ClientError store_unavailable(const orvak::IoError& error) const;

 private:
  std::optional<std::filesystem::path> state_dir_;
  std::optional<std::string> api_base_;
  std::shared_ptr<const orvak::Sessions> sessions_;
  std::optional<std::filesystem::path> session_file_;
  std::shared_ptr<StoreReports> reports_ = std::make_shared<StoreReports>();
  std::shared_ptr<RecordMemo> memo_ = std::make_shared<RecordMemo>();

  // The stored session if it is valid now, with its revision.
  std::optional<RecordMemo::Entry> current() const;
  boost::asio::awaitable<ClientResult<orvak::Json>> transfer(Call call, bool as_text) const;
  double timeout_scale_ = 1.0;
};

// The session revision: SHA-256 over base, NUL, token, NUL, expiry as UTC text.
std::string revision_for(std::string_view api_base, const orvak::Session& session);

class ScopedClient {
 public:
  ScopedClient(Client client, std::string revision, std::string token)
      : client_(std::move(client)), revision_(std::move(revision)), token_(std::move(token)) {}

  const Client& client() const { return client_; }
  const std::string& revision() const { return revision_; }
  const std::string& token() const { return token_; }

  // The session must be the same before and after the call, else 401 "session_changed".
  boost::asio::awaitable<ClientResult<orvak::Json>> authenticated(std::string method,
                                                                  std::string path,
                                                                  std::optional<orvak::Json> body,
                                                                  std::optional<std::string> key,
                                                                  bool local_read) const;
  boost::asio::awaitable<ClientResult<orvak::Json>> request(std::string method, std::string path,
                                                            std::optional<orvak::Json> body,
                                                            bool local_read) const;
  boost::asio::awaitable<ClientResult<orvak::Json>> send_message_with_key(std::string path,
                                                                          orvak::Json body,
                                                                          std::string key) const;
  // A GET under the same rules, its body left unparsed.
  boost::asio::awaitable<ClientResult<BodyText>> get_text(std::string path, bool local_read) const;

 private:
  // Whether the stored session is still the one this client was made for.
  bool still_current() const;
  Client client_;
  std::string revision_;
  std::string token_;
};

// Pieces of the protocol, exposed for tests.
namespace client {
inline constexpr std::chrono::seconds kDefaultTimeout{5};
// "major.minor.patch", each a decimal u32 with an optional leading "+".
std::optional<std::array<std::uint32_t, 3>> runtime_version(std::string_view text);
// The runtime's error code from all values of "x-orvak-error-code".
std::string sanitize_error_code(const std::vector<std::string>& values);
inline constexpr std::size_t kBodyLimit = 16 * 1024 * 1024;
inline constexpr std::string_view kProbePath = "/local/v1/info";
// The bytes of every response body read since the program started, all calls together.
std::uint64_t answer_bytes();
// What Client::send would have answered for this body: null for no content, else the one
// JSON document it holds, else 502 "invalid_response".
ClientResult<orvak::Json> decode_text(const BodyText& text);
}  // namespace client

}  // namespace tolvi
