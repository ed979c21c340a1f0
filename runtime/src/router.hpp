#pragma once
// Finds the route of a request and applies the rules every answer shares: the
// workspace named by "x-orvak-api-base", the human token, local reads, the actor
// header and an error code on every refusal. handle() never throws.

#include <string>
#include <vector>

#include "api_types.hpp"
#include "context.hpp"
#include "services.hpp"

namespace orvak::runtime {

class Router {
 public:
  explicit Router(Services& services);
  ApiResponse handle(const ApiRequest& request);
  // The probe and local reads: answered from memory or a read-only connection, never
  // waiting on a provider or the writer for long.
  static bool answers_quickly(const ApiRequest& request);

  enum class Access { open, workspace, human };
  struct Route {
    std::string method;
    std::vector<std::string> pattern;  // "*" matches one non-empty segment
    Access access;
    ApiResponse (*handler)(Context&);
  };

 private:
  ApiResponse dispatch(const ApiRequest& request);

  Services& services_;
  std::vector<Route> routes_;
};

}  // namespace orvak::runtime
