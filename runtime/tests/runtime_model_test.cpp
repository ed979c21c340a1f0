// The local model over the socket, against a fake provider on a loopback port.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>

#include "support/fake_provider.hpp"
#include "support/harness.hpp"

namespace orvak::runtime::test {
namespace {

// Exercises the runtime's model settings from the outside: each test starts a runtime process and
// sends it HTTP requests over its socket, and a fake provider on loopback stands in for the model
// service where a test needs one. The provider's handler decides what the runtime hears, and the
// calls it records show what the runtime sent. Settings reach the runtime through environment
// variables, a configuration file or a saved manual choice, and a report then names the one in
// effect and its status. Order matters: the provider must exist before its address can be
// configured, and environment, token and file are prepared before the start.
constexpr const char* kKey = "sk-test-secret";

ProviderAnswer models(const std::string& json) {
  return ProviderAnswer{200, json};
}

// Holds one runtime process per test, so settings saved by one test cannot be seen by another. The
// request helpers share the token that start() seeds, so start() has to come first.
class RuntimeModel : public ::testing::Test {
 protected:
  // Variables are set and the token is written to the database before the process starts. The
  // assertion needs a function returning void, and it attaches the runtime's log to a failed
  // start.
  void start(const std::map<std::string, std::string>& env = {}) {
    for (const auto& [k, v] : env) runtime_.set_env(k, v);
    token_ = seed_token(runtime_.database(), 3600);
    ASSERT_TRUE(runtime_.start()) << runtime_.log();
  }
  HttpResponse send(const std::string& method, const std::string& target,
                    const std::optional<Json>& body = std::nullopt) {
    return call(runtime_.socket_path(), method, target, body, token_);
  }
  // Both members are sent on each save, even when they are null; a body without "manual" is
  // refused as invalid. Two nulls drop the manual choice.
  HttpResponse save(const Json& model, const Json& manual) {
    return send("PUT", "/local/v1/model", Json{{"model", model}, {"manual", manual}});
  }
  // The connection travels in the request itself, so models can be listed before anything has been
  // saved.
  HttpResponse catalog(const Json& connection) {
    return send("POST", "/local/v1/model/catalog", connection);
  }

  RuntimeProcess runtime_;
  std::string token_;
};

TEST_F(RuntimeModel, WithoutAProviderTheReportSaysMissing) {
  start();
  auto report = send("GET", "/local/v1/model");
  ASSERT_EQ(report.status, 200);
  Json r = report.json();
  EXPECT_EQ(r["status"], "missing");
  EXPECT_TRUE(r["manual"].is_null());
  EXPECT_TRUE(r["provider"].is_null());
  EXPECT_TRUE(r["default_model"].is_null());
  EXPECT_EQ(r["env_file"], (runtime_.state_dir() / "model.env").string());
  // A check with nothing to ask is an ordinary answer with status "missing", not an HTTP error.
  auto checked = send("POST", "/local/v1/model/check");
  EXPECT_EQ(checked.status, 200);
  EXPECT_EQ(checked.json()["status"], "missing");
}

TEST_F(RuntimeModel, TheEnvironmentsProviderIsCheckedWithOneInferenceRequest) {
  // Anything but the chat completion request gets a 404, so the check can only succeed through
  // inference.
  FakeProvider provider([](const ProviderCall& call) {
    if (call.method != "POST" || call.target != "/v1/chat/completions") {
      return ProviderAnswer{404, "{}"};
    }
    return ProviderAnswer{200, R"({"choices":[{"message":{"content":"OK"}}]})"};
  });
  start({{"OPENAI_API_KEY", kKey},
         {"OPENAI_BASE_URL", provider.base_url("/v1")},
         {"ORVAK_MODEL", "gpt-small"}});
  Json report = send("GET", "/local/v1/model").json();
  // The whole object is compared, so an additional member, such as one carrying the key, would
  // fail here.
  EXPECT_EQ(report["provider"], (Json{{"source", "environment"},
                                      {"format", "openai"},
                                      {"base_url", provider.base_url("/v1")},
                                      {"model", "gpt-small"}}));
  EXPECT_EQ(report["status"], "unverified");
  auto checked = send("POST", "/local/v1/model/check");
  ASSERT_EQ(checked.status, 200);
  EXPECT_EQ(checked.json()["status"], "connected");
  // The result of the check is remembered: this later report says "connected" where the one before
  // the check said "unverified".
  EXPECT_EQ(send("GET", "/local/v1/model").json()["status"], "connected");
  // Two reports and one check led to a single provider call, so reading a report sends nothing to
  // the provider.
  ASSERT_EQ(provider.calls().size(), 1u);
  ProviderCall sent = provider.calls().back();
  EXPECT_EQ(sent.headers["authorization"], std::string("Bearer ") + kKey);
  Json sample = Json::parse(sent.body);
  EXPECT_EQ(sample["model"], "gpt-small");
  // The probe asks for a single token, which keeps the request as small as it can be while still
  // running the model.
  EXPECT_EQ(sample["max_tokens"], 1);
  EXPECT_EQ(checked.body.find(kKey), std::string::npos);
}

struct ProbeCase {
  const char* name;
  const char* format;
  const char* inference_target;
  ProviderAnswer inference;
  const char* status;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ProbeCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ProbeCase& c, std::ostream* os) {
  *os << c.name;
}

class RuntimeModelProbe : public RuntimeModel, public ::testing::WithParamInterface<ProbeCase> {};

// Each case changes only the answer to the inference POST. In ListedButNotServed the list names
// "the-model" but the POST gets 404, so the status is "unavailable"; 401 and 403 give "rejected"
// instead, and a 200 whose body is not JSON still counts as "unavailable".
TEST_P(RuntimeModelProbe, OnlyAnAnsweredInferenceRequestCountsAsConnected) {
  const ProbeCase& c = GetParam();
  std::string target = c.inference_target;
  ProviderAnswer inference = c.inference;
  // The handler captures target and inference by reference. They are declared before the provider
  // and so outlive it.
  FakeProvider provider([&](const ProviderCall& call) {
    if (call.method == "POST" && call.target == target) return inference;
    // The model is listed either way: a list proves nothing about inference.
    return models(R"({"data":[{"id":"the-model"}]})");
  });
  start();
  Json manual{{"format", c.format}, {"base_url", provider.base_url("/v1")}, {"key", kKey}};
  ASSERT_EQ(save("the-model", manual).status, 200);
  EXPECT_EQ(send("POST", "/local/v1/model/check").json()["status"], c.status);
  ASSERT_FALSE(provider.calls().empty());
  // The last recorded call must be the inference POST, so a status reached from the model list
  // alone fails even if its text matches.
  EXPECT_EQ(provider.calls().back().method, "POST");
  EXPECT_EQ(provider.calls().back().target, target);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RuntimeModelProbe,
    ::testing::Values(
        ProbeCase{
            "OpenAiAnswers", "openai", "/v1/chat/completions", {200, R"({"id":"x"})"}, "connected"},
        ProbeCase{
            "AnthropicAnswers", "anthropic", "/v1/messages", {200, R"({"id":"x"})"}, "connected"},
        ProbeCase{
            "ListedButNotServed", "openai", "/v1/chat/completions", {404, "{}"}, "unavailable"},
        ProbeCase{"ServerError", "anthropic", "/v1/messages", {500, "{}"}, "unavailable"},
        ProbeCase{"NotJson", "openai", "/v1/chat/completions", {200, "<html>"}, "unavailable"},
        ProbeCase{"KeyRefused", "openai", "/v1/chat/completions", {401, "{}"}, "rejected"},
        ProbeCase{"PermissionRefused", "anthropic", "/v1/messages", {403, "{}"}, "rejected"}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

TEST_F(RuntimeModel, TheConfigurationFileIsUsedWhenPrivate) {
  std::filesystem::create_directories(runtime_.state_dir());
  ::chmod(runtime_.state_dir().c_str(), 0700);
  std::filesystem::path file = runtime_.state_dir() / "model.env";
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // mode changes and the runtime starts. The text also covers a comment line, an "export" prefix
  // and a quoted value.
  std::ofstream(file) << "# model for the agents\nexport ANTHROPIC_API_KEY=\"" << kKey
                      << "\"\nORVAK_MODEL=claude-test\n";
  ::chmod(file.c_str(), 0600);
  start();
  Json report = send("GET", "/local/v1/model").json();
  ASSERT_TRUE(report["provider"].is_object()) << report.dump();
  EXPECT_EQ(report["provider"]["source"], "file");
  EXPECT_EQ(report["provider"]["format"], "anthropic");
  EXPECT_EQ(report["provider"]["model"], "claude-test");
  ::chmod(file.c_str(), 0644);
  // No restart happens between the two reports, so the file's mode is looked at again after the
  // start. Going from 0600 to 0644 is enough to turn a found provider into "missing".
  EXPECT_EQ(send("GET", "/local/v1/model").json()["status"], "missing")
      << "a configuration file that others can read is not trusted";
}

TEST_F(RuntimeModel, AManualProviderIsSavedWithoutEverShowingItsKey) {
  FakeProvider provider([](const ProviderCall& call) {
    // Requests without the header get 401, so "connected" further down is proof that the stored
    // key was sent.
    if (call.headers.count("authorization") == 0) return ProviderAnswer{401, "{}"};
    return models(R"({"data":[{"id":"local-7b"}]})");
  });
  start();
  Json manual{{"format", "openai"}, {"base_url", provider.base_url("/v1")}, {"key", kKey}};
  auto saved = save("local-7b", manual);
  ASSERT_EQ(saved.status, 200) << saved.error_code();
  Json report = saved.json();
  EXPECT_EQ(report["manual"], (Json{{"source", "desktop"},
                                    {"format", "openai"},
                                    {"base_url", provider.base_url("/v1")},
                                    {"model", "local-7b"}}));
  EXPECT_EQ(report["provider"], report["manual"]);
  EXPECT_EQ(report["default_model"], "local-7b");
  // Saving does not vouch for the connection; the status stays "unverified" until a check is made.
  EXPECT_EQ(report["status"], "unverified");
  EXPECT_EQ(send("POST", "/local/v1/model/check").json()["status"], "connected");

  // Saving again without the key keeps it for the same protocol and address.
  Json keyless{{"format", "openai"}, {"base_url", provider.base_url("/v1")}};
  ASSERT_EQ(save("local-7b", keyless).status, 200);
  EXPECT_EQ(send("POST", "/local/v1/model/check").json()["status"], "connected");
  EXPECT_EQ(runtime_.log().find(kKey), std::string::npos);

  // With the manual choice cleared the runtime falls back to its other sources. This test sets no
  // environment and writes no file, so nothing is left.
  auto automatic = save(nullptr, nullptr);
  ASSERT_EQ(automatic.status, 200);
  EXPECT_TRUE(automatic.json()["manual"].is_null());
  EXPECT_EQ(automatic.json()["status"], "missing");
}

TEST_F(RuntimeModel, InvalidChoicesAreRefusedAndNothingIsSaved) {
  start();
  struct Case {
    const char* name;
    Json body;
    int status;
    const char* code;
  };
  // Valid as it stands. Each variant below changes one thing in a copy, so a refusal can be traced
  // to that change alone.
  Json good{{"format", "openai"}, {"base_url", "https://api.example.com/v1"}, {"key", "k"}};
  Json plain_http = good;
  plain_http["base_url"] = "http://api.example.com/v1";
  Json with_query = good;
  with_query["base_url"] = "https://api.example.com/v1?x=1";
  Json with_user = good;
  with_user["base_url"] = "https://user:pw@api.example.com/v1";
  Json other_format = good;
  other_format["format"] = "gemini";
  Json extra = good;
  extra["region"] = "eu";
  // Nothing has been saved in this test, so there is no earlier key that could fill the gap.
  Json no_key = good;
  no_key.erase("key");
  Json spaced_key = good;
  spaced_key["key"] = "a b";
  // In these cases 400 answers a request of the wrong shape, such as an unknown or absent member
  // or an unknown format, while 422 answers a well-formed request whose values are not accepted.
  const Case cases[] = {
      {"plain http to another host", Json{{"model", "m"}, {"manual", plain_http}}, 422,
       "invalid_model_connection"},
      {"query in the address", Json{{"model", "m"}, {"manual", with_query}}, 422,
       "invalid_model_connection"},
      {"credentials in the address", Json{{"model", "m"}, {"manual", with_user}}, 422,
       "invalid_model_connection"},
      {"key with a space", Json{{"model", "m"}, {"manual", spaced_key}}, 422,
       "invalid_model_connection"},
      {"unknown format", Json{{"model", "m"}, {"manual", other_format}}, 400, "invalid_request"},
      {"unknown member", Json{{"model", "m"}, {"manual", extra}}, 400, "invalid_request"},
      {"no key for a remote service", Json{{"model", "m"}, {"manual", no_key}}, 422,
       "model_catalog_key_required"},
      {"bad model name", Json{{"model", "-m"}, {"manual", good}}, 422, "invalid_model"},
      {"manual without a model", Json{{"model", nullptr}, {"manual", good}}, 422, "invalid_model"},
      {"missing manual", Json{{"model", "m"}}, 400, "invalid_request"},
      {"extra member", Json{{"model", "m"}, {"manual", nullptr}, {"x", 1}}, 400, "invalid_request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = send("PUT", "/local/v1/model", c.body);
    EXPECT_EQ(refused.status, c.status);
    EXPECT_EQ(refused.error_code(), c.code);
  }
  // One report after all the refusals is enough: had any of them been stored, a provider would
  // show up here.
  EXPECT_EQ(send("GET", "/local/v1/model").json()["status"], "missing");
}

// Of six entries on two pages three remain. "bad id" goes for its space, the second "claude-a" as
// a duplicate, and the id containing the key because it would reveal it. "claude-b" stays, but its
// name holds a control character, so the id is shown instead, as for "claude-c", which has no
// name.
TEST_F(RuntimeModel, CataloguesListEveryPageAndDropWhatThePageCannotShow) {
  FakeProvider provider([](const ProviderCall& call) {
    if (call.target == "/v1/models?limit=1000") {
      return models(R"({"data":[{"id":"claude-a","display_name":"Claude A"},
        {"id":"bad id","display_name":"Spaces"},{"id":"claude-a","display_name":"Again"},
        {"id":"x-sk-test-secret","display_name":"Leaks the key"},
        {"id":"claude-b","display_name":"\u0007bell"}],"has_more":true,"last_id":"claude-b"})");
    }
    // The cursor is the last_id of the first page. Any other target gets a 404, so a wrong cursor
    // fails the listing.
    if (call.target == "/v1/models?limit=1000&after_id=claude-b") {
      return models(R"({"data":[{"id":"claude-c"}],"has_more":false})");
    }
    return ProviderAnswer{404, "{}"};
  });
  start();
  auto listed =
      catalog(Json{{"format", "anthropic"}, {"base_url", provider.base_url()}, {"key", kKey}});
  ASSERT_EQ(listed.status, 200) << listed.error_code();
  EXPECT_EQ(listed.json(), (Json{{"models",
                                  {{{"id", "claude-a"}, {"name", "Claude A"}},
                                   {{"id", "claude-b"}, {"name", "claude-b"}},
                                   {{"id", "claude-c"}, {"name", "claude-c"}}}}}));
  auto calls = provider.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].headers["x-api-key"], kKey);
  EXPECT_EQ(calls[0].headers["anthropic-version"], "2023-06-01");
}

TEST_F(RuntimeModel, CatalogueFailuresHaveTheirOwnCodes) {
  // The handler reads this while answering and the test changes it between requests, hence the
  // atomic.
  std::atomic<int> mode{0};
  FakeProvider provider([&](const ProviderCall&) {
    switch (mode.load()) {
      case 0:
        return ProviderAnswer{401, R"({"error":"bad key"})"};
      case 1:
        return ProviderAnswer{404, "{}"};
      case 2:
        return ProviderAnswer{200, "not json"};
      case 3:
        // The page promises more but gives no last_id to continue from, so it counts as malformed
        // although it is valid JSON.
        return ProviderAnswer{200, R"({"data":[],"has_more":true})"};
      default:
        return ProviderAnswer{500, "{}"};
    }
  });
  start();
  Json connection{{"format", "openai"}, {"base_url", provider.base_url("/v1")}, {"key", kKey}};
  const std::pair<int, const char*> expected[] = {{422, "model_catalog_rejected"},
                                                  {422, "model_catalog_unsupported"},
                                                  {502, "model_catalog_malformed"},
                                                  {502, "model_catalog_malformed"},
                                                  {502, "model_catalog_unavailable"}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    // Set before the request, so that answer i is met by expected[i]; the last round, 4, falls to
    // the default branch and its 500.
    mode = i;
    auto refused = catalog(connection);
    EXPECT_EQ(refused.status, expected[i].first);
    EXPECT_EQ(refused.error_code(), expected[i].second);
  }
  auto no_key = catalog(Json{{"format", "openai"}, {"base_url", "https://api.example.com/v1"}});
  // Here the absent key gives 400, while saving a connection without one gives 422 under the same
  // code.
  EXPECT_EQ(no_key.status, 400);
  EXPECT_EQ(no_key.error_code(), "model_catalog_key_required");
  auto bad = catalog(Json{{"format", "openai"}, {"base_url", "ftp://x"}});
  EXPECT_EQ(bad.error_code(), "invalid_model_connection");
}

// The handler saves a new model while the check is still waiting for its answer, so the runtime
// has to serve that save during a pending check. The provider's good answer then belongs to
// settings that are no longer current.
TEST_F(RuntimeModel, ACheckThatRacesASaveIsNotRecorded) {
  std::string socket;
  std::string token;
  FakeProvider provider([&](const ProviderCall&) {
    // The settings change while the provider is being asked.
    call(socket, "PUT", "/local/v1/model", Json{{"model", "other-model"}, {"manual", nullptr}},
         token);
    return models(R"({"data":[{"id":"first-model"}]})");
  });
  start({{"OPENAI_API_KEY", kKey},
         {"OPENAI_BASE_URL", provider.base_url("/v1")},
         {"ORVAK_MODEL", "first-model"}});
  // Both are filled in only now because the token exists after start(), and start() needs the
  // provider's address. The handler holds references and first runs during the check below.
  socket = runtime_.socket_path().string();
  token = token_;
  auto checked = send("POST", "/local/v1/model/check");
  EXPECT_EQ(checked.status, 409);
  EXPECT_EQ(checked.error_code(), "model_settings_changed");
  Json report = send("GET", "/local/v1/model").json();
  // The saved model name replaces the one from the environment, while the provider itself still
  // comes from there, since "manual" was null.
  EXPECT_EQ(report["provider"]["model"], "other-model");
  // The answer obtained for "first-model" must not mark "other-model" as connected.
  EXPECT_EQ(report["status"], "unverified");
}

}  // namespace
}  // namespace orvak::runtime::test
