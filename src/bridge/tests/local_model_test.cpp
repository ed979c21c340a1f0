#include "bridge/local_model.hpp"

#include <gtest/gtest.h>

namespace tolvi::bridge {
namespace {

using orvak::Json;

const Json kProvider = {{"source", "desktop"},
                        {"format", "openai"},
                        {"base_url", "https://p.test/v1"},
                        {"model", "m1"}};
const Json kReport = {{"env_file", "/home/u/.config/orvak/env"},
                      {"default_model", "m1"},
                      {"manual", kProvider},
                      {"provider", kProvider},
                      {"status", "connected"}};

Json report_with(std::string_view member, Json value) {
  Json report = kReport;
  report[std::string(member)] = std::move(value);
  return report;
}

Json report_without(std::string_view member) {
  Json report = kReport;
  report.erase(std::string(member));
  return report;
}

Json provider_with(std::string_view member, const Json* value) {
  Json provider = kProvider;
  if (value) {
    provider[std::string(member)] = *value;
  } else {
    provider.erase(std::string(member));
  }
  return report_with("provider", provider);
}

TEST(ModelReportProjection, RewritesTheDeclaredMembersOnly) {
  Json answer = kReport;
  answer["api_key"] = "sk-secret";
  answer["provider"]["key"] = "sk-secret";
  answer["manual"]["headers"] = {{"authorization", "x"}};
  const auto reply = ModelReport::projection(answer);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, kReport);
}

TEST(ModelReportProjection, KeepsNullsThatThePageExpects) {
  const Json nulls = {{"env_file", ""},
                      {"default_model", nullptr},
                      {"manual", nullptr},
                      {"provider", nullptr},
                      {"status", "missing"}};
  const auto reply = ModelReport::projection(nulls);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, nulls);

  const Json null_model = nullptr;
  const auto with_null_model = ModelReport::projection(provider_with("model", &null_model));
  ASSERT_TRUE(with_null_model);
  EXPECT_TRUE((*with_null_model)["provider"]["model"].is_null());
}

TEST(ModelReportProjection, ReadsTheArrayForm) {
  const Json answer =
      Json::array({"/env", nullptr, nullptr,
                   Json::array({"agent", "anthropic", "https://a.test", nullptr}), "unverified"});
  const auto reply = ModelReport::projection(answer);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["provider"], (Json{{"source", "agent"},
                                        {"format", "anthropic"},
                                        {"base_url", "https://a.test"},
                                        {"model", nullptr}}));
  EXPECT_EQ((*reply)["status"], "unverified");
}

TEST(ModelReportProjection, RefusesWhatCannotBeRead) {
  const Json text = "x";
  const std::vector<std::pair<std::string, Json>> cases = {
      {"default_model missing", report_without("default_model")},
      {"manual missing", report_without("manual")},
      {"status missing", report_without("status")},
      {"env_file null", report_with("env_file", nullptr)},
      {"status Connected", report_with("status", "Connected")},
      {"status unknown", report_with("status", "unknown")},
      {"status number", report_with("status", 4)},
      {"provider without model", provider_with("model", nullptr)},
      {"provider without source", provider_with("source", nullptr)},
      {"provider source other", provider_with("source", &text)},
      {"provider a string", report_with("provider", "openai")},
      {"short array", Json::array({"/env", nullptr, nullptr, nullptr})},
      {"long array", Json::array({"/env", nullptr, nullptr, nullptr, "missing", 1})},
      {"not an object", Json("report")},
      {"null", Json()},
  };
  for (const auto& [name, answer] : cases) {
    const auto reply = ModelReport::projection(answer);
    ASSERT_FALSE(reply) << name;
    EXPECT_EQ(reply.error(), (ClientError{502, "invalid_response"})) << name;
  }
}

TEST(ModelReportProjection, AcceptsEveryStatus) {
  for (const char* status : {"missing", "model_missing", "invalid", "unverified", "connected",
                             "rejected", "unavailable"}) {
    const auto reply = ModelReport::projection(report_with("status", status));
    ASSERT_TRUE(reply) << status;
    EXPECT_EQ((*reply)["status"], status);
  }
}

Json model(std::string id, std::string name) {
  return {{"id", std::move(id)}, {"name", std::move(name)}};
}

Json catalog(std::initializer_list<Json> models) {
  Json list = Json::array();
  for (const Json& m : models) list.push_back(m);
  return Json{{"models", list}};
}

struct CatalogCase {
  std::string name;
  Json answer;
  std::optional<std::string> key;
  bool passes;
};

class ModelCatalogProjection : public testing::TestWithParam<CatalogCase> {};

TEST_P(ModelCatalogProjection, ChecksEveryModel) {
  const auto& c = GetParam();
  const auto reply = ModelCatalog::projection(
      c.answer, c.key ? std::optional<std::string_view>(*c.key) : std::nullopt);
  if (c.passes) {
    ASSERT_TRUE(reply) << c.name;
    // Ids and names reach the page exactly as received, members beyond them dropped.
    Json expected = Json::array();
    for (const Json& m : c.answer["models"]) expected.push_back(model(m["id"], m["name"]));
    EXPECT_EQ(*reply, (Json{{"models", expected}})) << c.name;
  } else {
    ASSERT_FALSE(reply) << c.name;
    EXPECT_EQ(reply.error(), (ClientError{502, "invalid_response"})) << c.name;
  }
}

std::string repeat(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModelCatalogProjection,
    testing::Values(
        CatalogCase{"empty", catalog({}), std::nullopt, true},
        CatalogCase{"ordinary", catalog({model("gpt-4.1", "GPT 4.1"), model("a/b:c_d.e", "B")}),
                    std::nullopt, true},
        CatalogCase{"extra members dropped",
                    Json::parse(R"({"models":[{"id":"m","name":"M","owner":"x"}],"next":1})"),
                    std::nullopt, true},
        CatalogCase{"id of 192 bytes", catalog({model(repeat("a", 192), "A")}), std::nullopt, true},
        CatalogCase{"id of 193 bytes", catalog({model(repeat("a", 193), "A")}), std::nullopt,
                    false},
        CatalogCase{"empty id", catalog({model("", "A")}), std::nullopt, false},
        CatalogCase{"id starting with -", catalog({model("-a", "A")}), std::nullopt, false},
        CatalogCase{"id starting with .", catalog({model(".a", "A")}), std::nullopt, false},
        CatalogCase{"id starting with /", catalog({model("/a", "A")}), std::nullopt, false},
        CatalogCase{"id starting with a digit", catalog({model("4o", "A")}), std::nullopt, true},
        CatalogCase{"id with a space", catalog({model("a b", "A")}), std::nullopt, false},
        CatalogCase{"id with +", catalog({model("a+b", "A")}), std::nullopt, false},
        CatalogCase{"id with a non-ASCII letter", catalog({model("mod\u00e9le", "A")}),
                    std::nullopt, false},
        CatalogCase{"name of spaces only", catalog({model("a", "   ")}), std::nullopt, false},
        CatalogCase{"empty name", catalog({model("a", "")}), std::nullopt, false},
        CatalogCase{"name of U+3000 only", catalog({model("a", "\u3000")}), std::nullopt, false},
        CatalogCase{"name with a tab", catalog({model("a", "A\tB")}), std::nullopt, false},
        CatalogCase{"name with a line break", catalog({model("a", "A\nB")}), std::nullopt, false},
        CatalogCase{"name with DEL", catalog({model("a", "A\x7f")}), std::nullopt, false},
        CatalogCase{"name with U+0085", catalog({model("a", "A\u0085B")}), std::nullopt, false},
        CatalogCase{"name with U+009F", catalog({model("a", "A\u009fB")}), std::nullopt, false},
        CatalogCase{"name with U+00A0", catalog({model("a", "A\u00a0B")}), std::nullopt, true},
        CatalogCase{"name of 256 bytes with spaces around",
                    catalog({model("a", " " + repeat("x", 254) + " ")}), std::nullopt, true},
        CatalogCase{"name of 257 bytes", catalog({model("a", repeat("x", 257))}), std::nullopt,
                    false},
        CatalogCase{"name of 85 three-byte characters", catalog({model("a", repeat("\u4e2d", 85))}),
                    std::nullopt, true},
        CatalogCase{"name of 86 three-byte characters", catalog({model("a", repeat("\u4e2d", 86))}),
                    std::nullopt, false},
        CatalogCase{"key inside an id", catalog({model("m-sk123-x", "M")}), "sk123", false},
        CatalogCase{"key inside a name", catalog({model("m", "M"), model("n", "uses sk123")}),
                    "sk123", false},
        CatalogCase{"key in another case", catalog({model("m", "SK123")}), "sk123", true},
        CatalogCase{"no key", catalog({model("sk123", "sk123")}), std::nullopt, true},
        CatalogCase{"empty key", catalog({model("m", "M")}), "", true},
        CatalogCase{"key of one space", catalog({model("m", "Model One")}), " ", false},
        CatalogCase{"key of one space, names without", catalog({model("m", "ModelOne")}), " ",
                    true},
        CatalogCase{"same id twice", catalog({model("m", "M"), model("m", "Other")}), std::nullopt,
                    false},
        CatalogCase{"ids differing in case", catalog({model("m", "M"), model("M", "M")}),
                    std::nullopt, true},
        CatalogCase{"model without name", Json::parse(R"({"models":[{"id":"m"}]})"), std::nullopt,
                    false},
        CatalogCase{"model name null", Json::parse(R"({"models":[{"id":"m","name":null}]})"),
                    std::nullopt, false},
        CatalogCase{"models not an array", Json::parse(R"({"models":{"id":"m","name":"M"}})"),
                    std::nullopt, false},
        CatalogCase{"models missing", Json::object(), std::nullopt, false},
        CatalogCase{"not an object", Json("models"), std::nullopt, false}));

TEST(ModelCatalogProjectionForms, ReadsTheArrayForm) {
  const auto reply = ModelCatalog::projection(Json::parse(R"([[["m","M"]]])"), std::nullopt);
  ASSERT_TRUE(reply);
  EXPECT_EQ(*reply, Json::parse(R"({"models":[{"id":"m","name":"M"}]})"));
}

TEST(ModelCatalogLimits, FiveThousandModelsPassAndOneMoreFails) {
  Json models = Json::array();
  for (int i = 0; i < 5000; ++i) models.push_back(model("m" + std::to_string(i), "Model"));
  const auto full = ModelCatalog::projection(Json{{"models", models}}, std::nullopt);
  ASSERT_TRUE(full);
  EXPECT_EQ((*full)["models"].size(), 5000u);
  EXPECT_EQ((*full)["models"][4999]["id"], "m4999");

  models.push_back(model("m5000", "Model"));
  const auto over = ModelCatalog::projection(Json{{"models", models}}, std::nullopt);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), (ClientError{502, "invalid_response"}));
}

TEST(ManualProviderWriter, SendsTheKeyOnlyWhenGiven) {
  for (const char* text : {R"({"format":"openai","base_url":"u","key":null})",
                           R"({"format":"openai","base_url":"u"})"}) {
    const auto provider = ManualProvider::deserialize(Json::parse(text));
    ASSERT_TRUE(provider) << text;
    EXPECT_EQ(provider->serialize(), (Json{{"format", "openai"}, {"base_url", "u"}})) << text;
  }
  const auto with_key =
      ManualProvider::deserialize(Json::parse(R"({"format":"anthropic","base_url":"","key":""})"));
  ASSERT_TRUE(with_key);
  EXPECT_EQ(with_key->serialize(), (Json{{"format", "anthropic"}, {"base_url", ""}, {"key", ""}}));
}

TEST(ModelUpdateWriter, SendsBothMembersAlways) {
  const Json automatic = Json::parse(R"({"model":null,"manual":null})");
  const auto update = ModelUpdate::deserialize(automatic);
  ASSERT_TRUE(update);
  EXPECT_EQ(update->serialize(), automatic);

  const Json manual =
      Json::parse(R"({"model":"m","manual":{"format":"openai","base_url":"u","key":"k"}})");
  const auto chosen = ModelUpdate::deserialize(manual);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->serialize(), manual);
}

TEST(ModelUpdateReader, RefusesMalformedRecords) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"model":null})", "missing field `manual`"},
      {R"({"manual":null})", "missing field `model`"},
      {R"({"model":null,"manual":null,"extra":1})",
       "unknown field `extra`, expected `model` or `manual`"},
      {R"({"model":null,"manual":{"format":"gemini","base_url":"u"}})",
       "unknown variant `gemini`, expected `openai` or `anthropic`"},
      {R"({"model":null,"manual":{"base_url":"u"}})", "missing field `format`"},
      {R"({"model":5,"manual":null})", "invalid type: integer `5`, expected a string"},
      {R"({"model":null,"manual":"openai"})",
       R"(invalid type: string "openai", expected struct ManualProvider)"},
      {R"(["m"])", "invalid length 1, expected struct ModelUpdate with 2 elements"},
      {R"(["m",["openai","u"]])",
       "invalid length 2, expected struct ManualProvider with 3 elements"},
      {"true", "invalid type: boolean `true`, expected struct ModelUpdate"},
  };
  for (const auto& [text, message] : cases) {
    const auto update = ModelUpdate::deserialize(Json::parse(text));
    ASSERT_FALSE(update) << text;
    EXPECT_EQ(update.error().text(), message) << text;
  }
}

}  // namespace
}  // namespace tolvi::bridge
