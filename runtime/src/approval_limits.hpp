#pragma once
// The approval page's bookkeeping for its owner's own clients: one-time form tokens that
// expire by age and give way oldest first, and a limit on wrong user codes per client.

#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <optional>
#include <string>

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

// Wrong user codes, counted per client. A limited client's codes are not tried at all,
// so it learns nothing; it may try again, the right code too, once one try has come back.
class CodeAttempts {
 public:
  explicit CodeAttempts(AttemptPolicy per_client) : per_client_(per_client) {}
  // How long this client must wait before it may try a code; none when it may now.
  std::optional<std::chrono::seconds> wait(const std::string& client, SteadyTime now);
  void wrong(const std::string& client, SteadyTime now);

 private:
  struct Bucket {
    int used = 0;
    SteadyTime since{};
  };
  void refill(Bucket& bucket, SteadyTime now) const;
  void forget(SteadyTime now);

  AttemptPolicy per_client_;
  std::map<std::string, Bucket> clients_;
};

}  // namespace orvak::runtime
