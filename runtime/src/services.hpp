#pragma once
// What every handler can reach: the store, the callers' local replicas and the settings
// the daemon started with.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "auth.hpp"
#include "orvak/sessions.hpp"
#include "replica.hpp"
#include "store.hpp"

namespace orvak::runtime {

inline constexpr std::string_view kRuntimeVersion = "0.1.40";

struct RuntimeConfig {
  std::string instance;  // random, per process
  std::int64_t pid = 0;
  std::int64_t poll_interval_s = 5;
  std::int64_t grant_lifetime_s = 600;
  std::int64_t token_lifetime_s = 30LL * 24 * 3600;
  std::optional<std::filesystem::path> state_dir;
  std::optional<Sessions> sessions;
  // Provider settings from the daemon's own environment (OPENAI_*, ANTHROPIC_*, ORVAK_MODEL).
  std::map<std::string, std::string> model_env;
  std::filesystem::path model_env_file;
  std::chrono::milliseconds provider_timeout{20000};
};

class Services {
 public:
  Services(Store& store, RuntimeConfig config) : store_(store), config_(std::move(config)) {}

  Store& store() { return store_; }
  Replicas& replicas() { return replicas_; }
  KnownTokens& tokens() { return tokens_; }
  const RuntimeConfig& config() const { return config_; }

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
  Replicas replicas_;
  KnownTokens tokens_;
  RuntimeConfig config_;
  mutable std::mutex mutex_;
  std::string approval_origin_;
};

}  // namespace orvak::runtime
