#pragma once
// Human tokens and device-authorization grants. Only SHA-256 hashes of tokens,
// device codes and user codes are stored.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sqlite.hpp"
#include "store.hpp"

namespace orvak::runtime {

struct TokenOwner {
  std::string user_id;
  std::string token_hash;
};

std::string secret_hash(std::string_view secret);

// Tokens found good, by hash, for as long as the database has not changed since they were
// read: any commit, by any process, sends the next check back to the database, so that a
// revocation, a sign-out or a deletion counts at once.
class KnownTokens {
 public:
  static constexpr std::size_t kMaxEntries = 256;

  std::optional<TokenOwner> find(std::int64_t version, std::int64_t ws, const std::string& hash,
                                 std::int64_t now_ms);
  // `version` is the database's, taken before the read that found the token good.
  void remember(std::int64_t version, std::int64_t ws, const std::string& hash, std::string user_id,
                std::int64_t expires_at);

 private:
  struct Entry {
    std::int64_t ws = 0;
    std::string user_id;
    std::int64_t expires_at = 0;
  };
  std::mutex mutex_;
  std::int64_t version_ = 0;
  std::unordered_map<std::string, Entry> entries_;
};

// The person behind "Bearer <token>" in this workspace: known, not revoked, not expired.
// `version` is the database's (Store::version), taken now.
std::optional<TokenOwner> authenticate(Store& store, KnownTokens& known, const Workspace& ws,
                                       std::string_view authorization, std::int64_t version);

struct IssuedToken {
  std::string token;
  std::int64_t expires_at = 0;
};
IssuedToken issue_token(Db& db, const Workspace& ws, const std::string& user_id,
                        std::int64_t lifetime_s);
void revoke_token(Db& db, const std::string& token_hash);

struct NewGrant {
  std::string device_code;
  std::string user_code;
  std::int64_t expires_in = 0;
  std::int64_t interval = 0;
};
NewGrant create_grant(Db& db, const Workspace& ws, std::int64_t lifetime_s, std::int64_t interval_s,
                      std::string_view verification_uri);

// The user code as typed: case, spaces and the dash do not matter.
std::optional<std::string> normalize_user_code(std::string_view typed);

enum class Decision { approved, denied, unknown };
struct DecisionResult {
  Decision decision = Decision::unknown;
  std::string display_name;  // who was signed in, when approved
};
// Approves or denies the pending, unexpired grant with this user code.
DecisionResult decide_grant(Db& db, std::string_view user_code, bool approve);

}  // namespace orvak::runtime
