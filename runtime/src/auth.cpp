/*
 * Issues, checks and revokes bearer tokens, and takes a device grant from creation to its
 * decision, looking every secret up by its hash. authenticate asks the in-memory table first and
 * the tokens table second, then puts what the database confirmed into memory. create_grant writes
 * a pending row, which decide_grant later finds through the hash of the normalized user code and
 * moves to approved or denied.
 */
#include "auth.hpp"

#include "clock.hpp"
#include "ids.hpp"
#include "orvak/crypto.hpp"
#include "orvak/sessions.hpp"

namespace orvak::runtime {

std::string secret_hash(std::string_view secret) {
  return digest(secret);
}

std::optional<TokenOwner> KnownTokens::find(std::int64_t version, std::int64_t ws,
                                            const std::string& hash, std::int64_t now_ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A version mismatch is only a miss; the old entries stay until remember next runs.
  if (version != version_) return std::nullopt;
  auto it = entries_.find(hash);
  // The workspace is compared because the key is the hash alone. A token expiring exactly now
  // counts as expired, as in the SQL of authenticate.
  if (it == entries_.end() || it->second.ws != ws || it->second.expires_at <= now_ms) {
    return std::nullopt;
  }
  return TokenOwner{it->second.user_id, hash};
}

void KnownTokens::remember(std::int64_t version, std::int64_t ws, const std::string& hash,
                           std::string user_id, std::int64_t expires_at) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Entries of two versions never mix, since one version_ vouches for the whole table. A full
  // table is emptied rather than trimmed: with 256 entries, the next call leaves just one.
  if (version != version_ || entries_.size() >= kMaxEntries) {
    entries_.clear();
    version_ = version;
  }
  entries_[hash] = Entry{ws, std::move(user_id), expires_at};
}

std::optional<TokenOwner> authenticate(Store& store, KnownTokens& known, const Workspace& ws,
                                       std::string_view authorization, std::int64_t version) {
  constexpr std::string_view kBearer = "Bearer ";
  // The match is case-sensitive. Text shorter than the prefix fails here without throwing, which
  // also keeps the substr below in range.
  if (authorization.substr(0, kBearer.size()) != kBearer) return std::nullopt;
  std::string_view token = authorization.substr(kBearer.size());
  if (!Session::token_well_formed(token)) return std::nullopt;
  std::string hash = secret_hash(token);
  std::int64_t now = now_ms();
  if (auto owner = known.find(version, ws.id, hash, now)) return owner;
  // One statement by the primary key: its own read transaction, a few pages at most.
  auto read = store.read_one();
  // Unknown, revoked, expired and other-workspace tokens all end as no row, so the caller cannot
  // tell them apart.
  auto s = read.db.query(
      "SELECT user_id, expires_at FROM tokens WHERE hash = ? AND ws = ? AND revoked_at IS NULL "
      "AND expires_at > ?",
      hash, ws.id, now);
  if (!s.step()) return std::nullopt;
  // The version predates this read. If a commit lands in between, the entry sits under the older
  // number and the next check, bringing the newer one, reads again.
  known.remember(version, ws.id, hash, s.text(0), s.int64(1));
  return TokenOwner{s.text(0), std::move(hash)};
}

IssuedToken issue_token(Db& db, const Workspace& ws, const std::string& user_id,
                        std::int64_t lifetime_s) {
  IssuedToken issued;
  issued.token = std::string(kHumanTokenPrefix) + random_token(32);
  std::int64_t now = now_ms();
  // Seconds become milliseconds: a lifetime of 3600 adds 3600000.
  issued.expires_at = now + lifetime_s * 1000;
  db.run("INSERT INTO tokens(hash, ws, user_id, created_at, expires_at) VALUES (?, ?, ?, ?, ?)",
         secret_hash(issued.token), ws.id, user_id, now, issued.expires_at);
  return issued;
}

void revoke_token(Db& db, const std::string& token_hash) {
  // The revoked_at condition keeps the first revocation time when a token is revoked twice; an
  // unknown hash changes nothing.
  db.run("UPDATE tokens SET revoked_at = ? WHERE hash = ? AND revoked_at IS NULL", now_ms(),
         token_hash);
}

NewGrant create_grant(Db& db, const Workspace& ws, std::int64_t lifetime_s, std::int64_t interval_s,
                      std::string_view verification_uri) {
  std::int64_t now = now_ms();
  // Clears expired grants of every workspace first, so their user codes do not count as taken
  // below.
  db.run("DELETE FROM device_grants WHERE expires_at <= ?", now);
  NewGrant grant;
  grant.expires_in = lifetime_s;
  grant.interval = interval_s;
  for (;;) {
    grant.device_code = random_token(32);
    grant.user_code = new_user_code();
    // The device code must never show up in what the user sees.
    if (grant.user_code.find(grant.device_code) != std::string::npos ||
        verification_uri.find(grant.device_code) != std::string_view::npos) {
      continue;
    }
    // Decided grants that have not expired count as well, whatever their workspace. A clash draws
    // both codes again.
    if (db.scalar("SELECT COUNT(*) FROM device_grants WHERE user_code_hash = ?",
                  secret_hash(grant.user_code)) == 0) {
      break;
    }
  }
  db.run(
      "INSERT INTO device_grants(ws, device_code_hash, user_code_hash, state, interval_s, "
      "created_at, expires_at) VALUES (?, ?, ?, 'pending', ?, ?, ?)",
      ws.id, secret_hash(grant.device_code), secret_hash(grant.user_code), interval_s, now,
      now + lifetime_s * 1000);
  return grant;
}

std::optional<std::string> normalize_user_code(std::string_view typed) {
  std::string letters;
  for (char c : typed) {
    if (c == ' ' || c == '-' || c == '\t') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    bool base32 = (c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7');
    // Refuses 0, 1, 8, 9 and a ninth character at once, so the buffer stays within eight.
    if (!base32 || letters.size() == 8) return std::nullopt;
    letters.push_back(c);
  }
  if (letters.size() != 8) return std::nullopt;
  // "abcd 2345" and "ABCD2345" both become "ABCD-2345"; decide_grant hashes this form, dash
  // included.
  return letters.substr(0, 4) + "-" + letters.substr(4);
}

DecisionResult decide_grant(Db& db, std::string_view user_code, bool approve) {
  DecisionResult result;
  auto code = normalize_user_code(user_code);
  if (!code) return result;
  // The LEFT JOIN keeps a grant whose workspace owner has no users row; the display name is then
  // empty. A malformed, expired or already decided code leaves the result at unknown.
  auto s = db.query(
      "SELECT g.rid, w.owner_id, u.display_name FROM device_grants g "
      "JOIN workspaces w ON w.id = g.ws "
      "LEFT JOIN users u ON u.ws = g.ws AND u.id = w.owner_id "
      "WHERE g.user_code_hash = ? AND g.state = 'pending' AND g.expires_at > ?",
      secret_hash(*code), now_ms());
  if (!s.step()) return result;
  std::int64_t rid = s.int64(0);
  std::string owner = s.text(1);
  result.display_name = s.opt_text(2).value_or("");
  // The workspace owner is recorded on a denial too.
  db.run("UPDATE device_grants SET state = ?, user_id = ? WHERE rid = ?",
         approve ? "approved" : "denied", owner, rid);
  result.decision = approve ? Decision::approved : Decision::denied;
  return result;
}

}  // namespace orvak::runtime
