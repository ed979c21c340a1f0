#pragma once
// Finds the route of a request and applies the rules every answer shares: the
// workspace named by "x-orvak-api-base", the human token, local reads, the actor
// header and an error code on every refusal. handle() never throws.

#include <string>
#include <string_view>
#include <vector>

#include "api_types.hpp"
#include "context.hpp"
#include "services.hpp"

namespace orvak::runtime {

// The largest body of each kind of route: its longest legitimate content with every
// character written as an escape, and room to spare. Small objects (a sign-in, a read
// mark, a workspace grant), settings and a model's provider, and posts of up to 10,000
// characters.
inline constexpr std::size_t kSmallBody = 16 * 1024;
inline constexpr std::size_t kSettingsBody = 64 * 1024;
inline constexpr std::size_t kPostBody = 256 * 1024;

class Router {
 public:
  explicit Router(Services& services);
  ApiResponse handle(const ApiRequest& request);
  // The probe and local reads: answered from memory or a read-only connection, never
  // waiting on a provider or the writer for long.
  static bool answers_quickly(const ApiRequest& request);
  // The largest body that the route of this request takes; kSmallBody for no route.
  std::size_t body_limit(std::string_view method, std::string_view target) const;

  enum class Access { open, workspace, human };
  struct Route {
    std::string method;
    std::vector<std::string> pattern;  // "*" matches one non-empty segment
    Access access;
    ApiResponse (*handler)(Context&);
    std::size_t body_limit = kSmallBody;
  };

 private:
  ApiResponse dispatch(const ApiRequest& request);
  // The first route for the method whose pattern matches; its captured segments go to
  // params. When none, allowed gets the methods of the routes whose pattern matches.
  const Route* find_route(std::string_view method, const std::vector<std::string>& segments,
                          std::vector<std::string>* params = nullptr,
                          std::vector<std::string>* allowed = nullptr) const;

  Services& services_;
  std::vector<Route> routes_;
};

}  // namespace orvak::runtime
