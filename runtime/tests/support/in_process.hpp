/*
 * Answers API requests by a direct call to the router, with no socket, child process or HTTP
 * parsing between. call() turns its arguments into the headers and body of a request and returns
 * the router's answer as it is.
 */
#pragma once
// One runtime over a database in the test's own process, called as the private socket would
// call its router.

#include <filesystem>
#include <optional>
#include <string>

#include "api_types.hpp"
#include "orvak/json.hpp"
#include "router.hpp"
#include "services.hpp"
#include "store.hpp"

namespace orvak::runtime::test {

struct InProcessRuntime {
  explicit InProcessRuntime(const std::filesystem::path& database)
      : store(database, "Test Owner"), services(store, RuntimeConfig{}), router(services) {}

  ApiResponse call(const std::string& method, const std::string& target, const std::string& token,
                   const std::string& base, bool local,
                   const std::optional<Json>& body = std::nullopt) {
    ApiRequest request;
    request.method = method;
    request.target = target;
    request.headers.emplace("x-orvak-api-base", base);
    // Sent on every call, so an empty token still gives a "Bearer " header and not a missing one.
    request.headers.emplace("authorization", "Bearer " + token);
    if (local) request.headers.emplace("x-orvak-local-read", "snapshot");
    if (body) {
      request.headers.emplace("content-type", "application/json");
      request.body = body->dump();
    }
    return router.handle(request);
  }

  // Members are built in this order, and each needs the one before: services takes the store, and
  // the router takes the services.
  Store store;
  Services services;
  Router router;
};

}  // namespace orvak::runtime::test
