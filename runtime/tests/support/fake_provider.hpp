#pragma once
// A model provider on a loopback port that answers model-list and inference requests
// from a script and records what it was asked.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvak::runtime::test {

struct ProviderCall {
  std::string method;
  std::string target;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

struct ProviderAnswer {
  int status = 200;
  std::string body;
};

class FakeProvider {
 public:
  using Handler = std::function<ProviderAnswer(const ProviderCall&)>;
  explicit FakeProvider(Handler handler);
  ~FakeProvider();
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<ProviderCall> calls() const;

 private:
  void serve();
  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<ProviderCall> calls_;
  std::thread thread_;
};

}  // namespace orvak::runtime::test
