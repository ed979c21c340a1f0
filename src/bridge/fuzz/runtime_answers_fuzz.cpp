// The readers of the runtime's answers: a paged list read page by page, the model
// catalogue and report, an agent's settings, the sign-in grant and the probe. The first
// byte picks the reader, the rest is the answer's body.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "bridge/agent_settings.hpp"
#include "bridge/catalog.hpp"
#include "bridge/local_model.hpp"
#include "bridge/login.hpp"
#include "client/protocol.hpp"

namespace {

using orvak::Json;
using tolvi::ClientError;
using tolvi::ClientResult;
namespace bridge = tolvi::bridge;

// Ends the process, because that is how the fuzzer learns that an input broke a property and keeps
// it.
void check(bool holds, const char* property) {
  if (!holds) {
    std::fprintf(stderr, "broken: %s\n", property);
    std::abort();
  }
}

// The only error the simulated page request returns, so paged_list can tell an error passed
// through from one the reader made itself.
const ClientError kGone{503, "daemon_unavailable"};

// The body is the list of pages the runtime answers in turn; past its end the runtime
// is gone.
void paged_list(const Json& pages, bool strip) {
  const std::string first = "/v1/topics?limit=100";
  std::size_t asked = 0;
  // A coroutine lambda reads its captures through the closure, so the closure and the locals it
  // refers to must outlive each call. They do, as io.run() finishes before this function returns.
  // The path is taken by value and lives in the coroutine's own frame.
  auto request = [&](std::string path, bool) -> boost::asio::awaitable<ClientResult<Json>> {
    check(path.rfind(first, 0) == 0, "every page is asked from the first path");
    check(asked > 0 || path == first, "the first page has no cursor");
    const std::size_t n = asked++;
    // With two pages the third request, n = 2, gets the error. A body that is no array fails on
    // the first request.
    if (!pages.is_array() || n >= pages.size()) co_return orvak::err(kGone);
    co_return pages[n];
  };
  // Stays empty until the coroutine finishes, which is how a listing that never completes shows up
  // after io.run().
  std::optional<ClientResult<Json>> result;
  boost::asio::io_context io;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        result.emplace(co_await bridge::catalog(request, first, false, strip));
      },
      boost::asio::detached);
  io.run();
  check(result.has_value(), "a listing always ends");
  check(asked <= bridge::kCatalogMaxPages, "a listing stops at its page limit");
  if (!*result) {
    const auto& e = result->error();
    check(e == tolvi::client::invalid_response() || e == kGone,
          "a listing fails as an invalid answer or as the page request failed");
    return;
  }
  const Json& list = result->value();
  check(list.size() == 2 && list.at("items").is_array(), "a list is {has_more, items}");
  // Stopping early must mean the last page was reached, so has_more may be true only when the
  // whole page allowance was spent.
  check(list.at("has_more") == false || asked == bridge::kCatalogMaxPages,
        "only a list cut at the page limit has more");
  std::set<std::string> ids;
  for (const auto& item : list["items"]) {
    // insert reports false for an id already seen. An item without a string id makes at() or get()
    // throw, which ends the run as well.
    check(ids.insert(item.at("id").get<std::string>()).second, "ids are unique in a list");
    if (strip) check(!item.contains("subscription"), "a stripped item has no subscription");
  }
  check(ids.size() <= bridge::kCatalogMaxPages * bridge::kCatalogPageSize,
        "a list holds at most its pages' items");
}

// Searches member names and strings at any depth. Numbers, booleans and null are passed over.
bool shows(const Json& value, std::string_view secret) {
  if (value.is_string())
    return value.get_ref<const std::string&>().find(secret) != std::string::npos;
  if (value.is_object()) {
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (it.key().find(secret) != std::string::npos || shows(it.value(), secret)) return true;
    }
  }
  if (value.is_array()) {
    for (const auto& v : value) {
      if (shows(v, secret)) return true;
    }
  }
  return false;
}

void model_catalog(const Json& answer) {
  // Given to the projection as the key that was sent to the provider. The reply is then searched
  // for it as a whole, not just in the ids and names.
  constexpr std::string_view kKey = "sk-secret";
  const auto reply = bridge::ModelCatalog::projection(answer, kKey);
  if (!reply) {
    check(reply.error() == tolvi::client::invalid_response(),
          "a bad catalogue is an invalid answer");
    return;
  }
  check(reply->size() == 1 && reply->at("models").is_array(), "a catalogue is {models}");
  check(reply->at("models").size() <= bridge::kMaxCatalogModels, "a catalogue keeps its limit");
  check(!shows(*reply, kKey), "a catalogue never shows the provider key");
  std::set<std::string> ids;
  for (const auto& model : reply->at("models")) {
    check(model.size() == 2, "a model is {id, name}");
    const auto& id = model.at("id").get_ref<const std::string&>();
    check(!id.empty() && id.size() <= bridge::kMaxModelIdBytes, "a model id keeps its limit");
    check(model.at("name").get_ref<const std::string&>().size() <= bridge::kMaxModelNameBytes,
          "a model name keeps its limit");
    check(ids.insert(id).second, "model ids are unique");
  }
}

void model_report(const Json& answer) {
  const auto reply = bridge::ModelReport::projection(answer);
  if (!reply) {
    check(reply.error() == tolvi::client::invalid_response(), "a bad report is an invalid answer");
    return;
  }
  check(reply->size() == 5, "a report has exactly its five members");
  // Feeds the projection back to the reader that made it: what is written must be readable, and
  // writing it again must give equal JSON.
  const auto again = bridge::ModelReport::deserialize(*reply);
  check(again.ok(), "a projected report reads back");
  check(again->serialize() == *reply, "a report's projection is stable");
}

void agent_settings(const Json& answer) {
  const auto settings = bridge::AgentSettings::deserialize(answer);
  if (!settings) {
    check(!settings.error().text().empty(), "a refusal has a text");
    return;
  }
  // Compares the two records and not the JSON, so the answer itself may differ from what serialize
  // writes.
  const auto again = bridge::AgentSettings::deserialize(settings->serialize());
  check(again && *again == *settings, "settings written and read back are the same");
}

void grant(const Json& answer) {
  const auto g = bridge::Grant::deserialize(answer);
  // Reading a grant checks only the types; the limits are checked in verification_url. A grant
  // with interval 0 is read but gets no URL, so the properties below are asked only of grants that
  // gave one.
  if (!g) return;
  const auto url = g->verification_url();
  if (!url) return;
  check(url->scheme == "https" || url->scheme == "http", "the approval page is http(s)");
  check(!url->has_credentials() && !url->query && !url->fragment,
        "the approval page has no credentials, query or fragment");
  check(g->verification_uri.find(g->device_code) == std::string::npos,
        "the approval page never carries the device code");
  check(g->expires_in >= 1 && g->expires_in <= bridge::kMaxGrantSeconds,
        "a grant lives at most ten minutes");
  check(g->interval >= 1 && g->interval <= g->expires_in, "the poll interval fits the grant");
}

void probe(const Json& answer, bool unread) {
  const auto refusal =
      tolvi::client::check_probe(answer, unread ? tolvi::client::kUnreadPath : "/v1/topics");
  // An empty result means the probe was accepted, and only then must the answer name its instance.
  if (!refusal) {
    check(answer.is_object() && answer.at("instance").is_string(), "a runtime names its instance");
    return;
  }
  check(refusal->status >= 500 && refusal->status < 600 && !refusal->code.empty(),
        "a refused probe is a 5xx with a code");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The selector takes one byte; without this test size - 1 would wrap. A single byte leaves an
  // empty body.
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  // The body is decoded before a reader is picked, so the readers get only values that decode
  // accepts.
  const auto decoded = tolvi::client::decode(body);
  if (!decoded) {
    check(decoded.error() == tolvi::client::invalid_response(), "a bad body is an invalid answer");
    return 0;
  }
  const Json& answer = *decoded;
  // The remainder gives every byte value a reader: 49 % 8 is 1, a stripped list. 6 and 7 both go
  // to the probe and differ only in the path.
  switch (data[0] % 8) {
    case 0:
    case 1:
      paged_list(answer, data[0] % 8 == 1);
      break;
    case 2:
      model_catalog(answer);
      break;
    case 3:
      model_report(answer);
      break;
    case 4:
      agent_settings(answer);
      break;
    case 5:
      grant(answer);
      break;
    default:
      probe(answer, data[0] % 8 == 7);
      break;
  }
  return 0;
}
