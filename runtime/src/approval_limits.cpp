/*
 * Keeps the two time-based limits of the approval page: single-use tokens that age out, and a
 * count of wrong codes per client that shrinks as time passes. The caller passes in the time, and
 * old entries are cleared during ordinary calls instead of by a timer. Nothing here locks, so
 * callers must serialise access.
 */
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
  // A token already held keeps its first issue time; adding it again does not extend its life.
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

void CodeAttempts::refill(Bucket& bucket, SteadyTime now) const {
  if (bucket.used == 0 || now <= bucket.since) return;
  auto steps = (now - bucket.since) / per_client_.refill;
  if (steps <= 0) return;
  if (steps >= bucket.used) {
    bucket.used = 0;
    bucket.since = now;
    return;
  }
  // Whole steps only, with the remainder kept. With a 10 s refill, 3 used and 25 s passed, two
  // tries come back, used becomes 1 and since moves on 20 s, so 5 s already count towards the
  // next.
  bucket.used -= static_cast<int>(steps);
  bucket.since += steps * per_client_.refill;
}

void CodeAttempts::forget(SteadyTime now) {
  for (auto it = clients_.begin(); it != clients_.end();) {
    refill(it->second, now);
    it = it->second.used == 0 ? clients_.erase(it) : std::next(it);
  }
}

std::optional<std::chrono::seconds> CodeAttempts::wait(const std::string& client, SteadyTime now) {
  forget(now);
  auto it = clients_.find(client);
  if (it == clients_.end() || it->second.used < per_client_.burst) return std::nullopt;
  // Rounded up, so that a client returning after the stated time is not early: 3.2 s left is
  // reported as 4.
  auto left = std::chrono::ceil<std::chrono::seconds>(it->second.since + per_client_.refill - now);
  return std::max(left, std::chrono::seconds(1));
}

void CodeAttempts::wrong(const std::string& client, SteadyTime now) {
  if (!clients_.count(client) && clients_.size() >= kMaxClients) {
    auto oldest = std::min_element(clients_.begin(), clients_.end(), [](auto& a, auto& b) {
      return a.second.since < b.second.since;
    });
    clients_.erase(oldest);
  }
  Bucket& bucket = clients_[client];
  refill(bucket, now);
  if (bucket.used == 0) bucket.since = now;
  ++bucket.used;
}

}  // namespace orvak::runtime
