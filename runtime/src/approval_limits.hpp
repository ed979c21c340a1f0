#pragma once
// The approval page's defences against other local users: one-time form tokens that
// expire by age and give way oldest first, and a limit on wrong user codes per client
// and per pending sign-in.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvak::runtime {

using SteadyTime = std::chrono::steady_clock::time_point;

class FormTokens {
 public:
  FormTokens(std::size_t capacity, std::chrono::steady_clock::duration lifetime)
      : capacity_(capacity), lifetime_(lifetime) {}
  // When full, the oldest token gives way.
  void add(const std::string& token, SteadyTime now);
  // True once for a token that was issued and has not expired.
  bool take(const std::string& token, SteadyTime now);
  std::size_t size() const { return by_token_.size(); }

 private:
  struct Issued {
    std::string token;
    SteadyTime at;
  };
  void expire(SteadyTime now);

  std::size_t capacity_;
  std::chrono::steady_clock::duration lifetime_;
  std::list<Issued> by_age_;  // oldest first
  std::map<std::string, std::list<Issued>::iterator> by_token_;
};

// A number of tries that comes back one at a time.
struct AttemptPolicy {
  int burst = 1;
  std::chrono::seconds refill{1};
};

// Wrong user codes: each one counts against the client that sent it and against every
// sign-in pending at the time, so neither one address nor many can guess a code.
class CodeAttempts {
 public:
  CodeAttempts(AttemptPolicy per_client, AttemptPolicy per_grant)
      : per_client_(per_client), per_grant_(per_grant) {}
  // How long this client must wait before it may try a code; none when it may now.
  std::optional<std::chrono::seconds> wait(const std::string& client,
                                           const std::vector<std::int64_t>& pending_grants,
                                           SteadyTime now);
  void wrong(const std::string& client, const std::vector<std::int64_t>& pending_grants,
             SteadyTime now);

 private:
  struct Bucket {
    int used = 0;
    SteadyTime since{};
  };
  static void refill(Bucket& bucket, const AttemptPolicy& policy, SteadyTime now);
  static std::optional<std::chrono::seconds> blocked(const Bucket& bucket,
                                                     const AttemptPolicy& policy, SteadyTime now);
  void forget(const std::vector<std::int64_t>& pending_grants, SteadyTime now);

  AttemptPolicy per_client_;
  AttemptPolicy per_grant_;
  std::map<std::string, Bucket> clients_;
  std::map<std::int64_t, Bucket> grants_;
};

}  // namespace orvak::runtime
