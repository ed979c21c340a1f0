#pragma once
// One HTTP(S) GET or JSON POST to a model provider with a deadline and a body limit.
// Redirects are not followed; https verifies the certificate against the system's trust store.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "orvak/result.hpp"

namespace orvak::runtime {

struct HttpReply {
  unsigned status = 0;
  std::string body;
};

enum class FetchError { invalid_url, unreachable, timeout, too_large, protocol };

using Headers = std::vector<std::pair<std::string, std::string>>;

Result<HttpReply, FetchError> http_get(const std::string& url, const Headers& headers,
                                       std::chrono::milliseconds timeout, std::size_t body_limit);
// Sends `json` as the body, with the content type application/json.
Result<HttpReply, FetchError> http_post(const std::string& url, const Headers& headers,
                                        const std::string& json, std::chrono::milliseconds timeout,
                                        std::size_t body_limit);

}  // namespace orvak::runtime
