#pragma once
// What every handler can reach: the store, what this runtime has taken in, the tokens
// and answers it holds while the database stays as it was, and the daemon's settings.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "answer_cache.hpp"
#include "auth.hpp"
#include "orvak/sessions.hpp"
#include "store.hpp"

namespace orvak::runtime {

inline constexpr std::string_view kRuntimeVersion = "0.1.40";

struct RuntimeConfig {
  std::string instance{};  // random, per process
  std::int64_t pid = 0;
  std::int64_t poll_interval_s = 5;
  std::int64_t grant_lifetime_s = 600;
  std::int64_t token_lifetime_s = 30LL * 24 * 3600;
  std::optional<std::filesystem::path> state_dir{};
  std::optional<Sessions> sessions{};
  // Provider settings from the daemon's own environment (OPENAI_*, ANTHROPIC_*, ORVAK_MODEL).
  std::map<std::string, std::string> model_env{};
  std::filesystem::path model_env_file{};
  std::chrono::milliseconds provider_timeout{20000};
};

class Services {
 public:
  Services(Store& store, RuntimeConfig config) : store_(store), config_(std::move(config)) {}

  Store& store() { return store_; }
  const RuntimeConfig& config() const { return config_; }

  // Whether this runtime has taken the workspace in since it started (a live read or a
  // sync of it): only then does it answer local reads of it.
  bool knows(std::int64_t ws) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return taken_in_.count(ws) != 0;
  }
  void take_in(std::int64_t ws) {
    std::lock_guard<std::mutex> lock(mutex_);
    taken_in_.insert(ws);
  }

  KnownTokens& tokens() { return tokens_; }

  // The last answers to repeated reads, while the database stays as it was.
  AnswerCache& answers() { return answers_; }

  // The approval page's origin ("http://127.0.0.1:PORT"), known once it listens.
  void set_approval_origin(std::string origin) {
    std::lock_guard<std::mutex> lock(mutex_);
    approval_origin_ = std::move(origin);
  }
  std::string approval_origin() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return approval_origin_;
  }

 private:
  Store& store_;
  RuntimeConfig config_;
  mutable std::mutex mutex_;
  std::string approval_origin_;
  std::set<std::int64_t> taken_in_;
  KnownTokens tokens_;
  AnswerCache answers_;
};

}  // namespace orvak::runtime
