#pragma once
// One request on its way through a handler: the parsed target, the workspace named by
// "x-orvak-api-base" and, for authenticated routes, the signed-in person.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "answer_cache.hpp"
#include "api_error.hpp"
#include "api_types.hpp"
#include "orvak/json.hpp"
#include "services.hpp"
#include "store.hpp"

namespace orvak::runtime {

struct Target {
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;  // decoded, in order
};

// Splits "path?query" and decodes the query as application/x-www-form-urlencoded;
// a malformed escape or a repeated name refuses it.
std::optional<Target> parse_target(const std::string& target);

struct Context {
  Services& services;
  const ApiRequest& request;
  Target target;
  std::vector<std::string> params;  // the variable path segments of the route
  std::optional<Workspace> workspace;
  std::optional<std::string> user;  // set when a human token authenticated the call
  std::optional<std::string> token_hash;
  std::int64_t version = 0;  // the database's (Store::version), taken before any read
  // Until when the answer holds while the database stays as it is: an answer that shows
  // whether something has expired holds until the next expiry.
  std::int64_t good_until_ms = AnswerCache::kForever;

  const Workspace& ws() const { return *workspace; }
  // What a read answers from, local or live alike: one of the store's readers.
  ReadAccess read_access() { return services.store().read(); }
  const std::string& param(std::size_t i) const { return params.at(i); }

  std::optional<std::string> query(const std::string& name) const;
  // A query number in [min, max]; the fallback when absent; 400 otherwise.
  std::int64_t query_int(const std::string& name, std::int64_t fallback, std::int64_t min,
                         std::int64_t max) const;
  // The body as a JSON object (400 "invalid_json" or "invalid_request" otherwise); an
  // empty body counts as {} when allowed.
  Json body_object(bool allow_empty = false) const;
};

// Typed members of a request body; a member of the wrong type is 400 "invalid_request".
std::optional<std::string> member_string(const Json& body, const char* name);
std::string required_string(const Json& body, const char* name);

}  // namespace orvak::runtime
