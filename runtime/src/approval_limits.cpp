#include "approval_limits.hpp"

#include <algorithm>

namespace orvak::runtime {

namespace {

// Addresses remembered for wrong codes; the whole of 127/8 is local, so this is capped.
constexpr std::size_t kMaxClients = 4096;

}  // namespace

void FormTokens::expire(SteadyTime now) {
  while (!by_age_.empty() && now - by_age_.front().at >= lifetime_) {
    by_token_.erase(by_age_.front().token);
    by_age_.pop_front();
  }
}

void FormTokens::add(const std::string& token, SteadyTime now) {
  expire(now);
  if (by_token_.count(token)) return;
  while (!by_age_.empty() && by_token_.size() >= capacity_) {
    by_token_.erase(by_age_.front().token);
    by_age_.pop_front();
  }
  by_age_.push_back(Issued{token, now});
  by_token_.emplace(token, std::prev(by_age_.end()));
}

bool FormTokens::take(const std::string& token, SteadyTime now) {
  expire(now);
  auto it = by_token_.find(token);
  if (it == by_token_.end()) return false;
  by_age_.erase(it->second);
  by_token_.erase(it);
  return true;
}

void CodeAttempts::refill(Bucket& bucket, const AttemptPolicy& policy, SteadyTime now) {
  if (bucket.used == 0 || now <= bucket.since) return;
  auto steps = (now - bucket.since) / policy.refill;
  if (steps <= 0) return;
  if (steps >= bucket.used) {
    bucket.used = 0;
    bucket.since = now;
    return;
  }
  bucket.used -= static_cast<int>(steps);
  bucket.since += steps * policy.refill;
}

std::optional<std::chrono::seconds> CodeAttempts::blocked(const Bucket& bucket,
                                                          const AttemptPolicy& policy,
                                                          SteadyTime now) {
  if (bucket.used < policy.burst) return std::nullopt;
  auto left = bucket.since + policy.refill - now;
  auto seconds = std::chrono::ceil<std::chrono::seconds>(left);
  return std::max(seconds, std::chrono::seconds(1));
}

void CodeAttempts::forget(const std::vector<std::int64_t>& pending_grants, SteadyTime now) {
  for (auto it = grants_.begin(); it != grants_.end();) {
    bool pending =
        std::find(pending_grants.begin(), pending_grants.end(), it->first) != pending_grants.end();
    it = pending ? std::next(it) : grants_.erase(it);
  }
  for (auto it = clients_.begin(); it != clients_.end();) {
    refill(it->second, per_client_, now);
    it = it->second.used == 0 ? clients_.erase(it) : std::next(it);
  }
}

std::optional<std::chrono::seconds> CodeAttempts::wait(
    const std::string& client, const std::vector<std::int64_t>& pending_grants, SteadyTime now) {
  forget(pending_grants, now);
  std::optional<std::chrono::seconds> longest;
  auto consider = [&](Bucket& bucket, const AttemptPolicy& policy) {
    refill(bucket, policy, now);
    if (auto w = blocked(bucket, policy, now); w && (!longest || *w > *longest)) longest = w;
  };
  if (auto it = clients_.find(client); it != clients_.end()) consider(it->second, per_client_);
  for (std::int64_t grant : pending_grants) {
    if (auto it = grants_.find(grant); it != grants_.end()) consider(it->second, per_grant_);
  }
  return longest;
}

void CodeAttempts::wrong(const std::string& client, const std::vector<std::int64_t>& pending_grants,
                         SteadyTime now) {
  auto charge = [&](Bucket& bucket, const AttemptPolicy& policy) {
    refill(bucket, policy, now);
    if (bucket.used == 0) bucket.since = now;
    ++bucket.used;
  };
  if (!clients_.count(client) && clients_.size() >= kMaxClients) {
    auto oldest = std::min_element(clients_.begin(), clients_.end(), [](auto& a, auto& b) {
      return a.second.since < b.second.since;
    });
    clients_.erase(oldest);
  }
  charge(clients_[client], per_client_);
  for (std::int64_t grant : pending_grants) charge(grants_[grant], per_grant_);
}

}  // namespace orvak::runtime
