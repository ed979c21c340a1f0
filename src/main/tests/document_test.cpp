#include "main/document.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvi::shell {
namespace {

constexpr std::uint64_t kMax = 18446744073709551615ULL;

TEST(ShellDocument, ParsesTheDocumentNumber) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> number;
  };
  const std::vector<Case> cases = {
      {"+7", 7},
      {"007", 7},
      {"0", 0},
      {"18446744073709551615", kMax},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-0", std::nullopt},
      {"7a", std::nullopt},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"++7", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_document(c.text), c.number) << '"' << c.text << '"';
}

TEST(ShellDocument, ReadsTheNumberFromTheAddress) {
  struct Case {
    std::string url;
    std::optional<std::uint64_t> number;
  };
  const std::vector<Case> cases = {
      {"tolvi://localhost/?tolvi_document=3", 3},
      {"tolvi://localhost/?tolvi_document=%2B3", 3},
      // A bare "+" is a blank once decoded.
      {"tolvi://localhost/?tolvi_document=+3", std::nullopt},
      {"tolvi://localhost/?tolvi_document=3&tolvi_document=3", std::nullopt},
      {"tolvi://localhost/?tolvi_document=3&tolvi_document=4", std::nullopt},
      {"tolvi://localhost/?tolvi_document=", std::nullopt},
      {"tolvi://localhost/?tolvi_document", std::nullopt},
      {"tolvi://localhost/?tolvi_document=18446744073709551615", kMax},
      {"tolvi://localhost/?tolvi_document=18446744073709551616", std::nullopt},
      {"tolvi://localhost/?other=1&x", 0},
      {"tolvi://localhost/index.html", 0},
      {"tolvi://localhost/?", 0},
      {"tolvi://localhost/?a=1&&tolvi_document=5#x", 5},
      // The name is decoded before it is compared.
      {"tolvi://localhost/?tolvi%5Fdocument=6", 6},
      {"tolvi://localhost/?tolvi_document=6&tolvi%5Fdocument=6", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(document_at(std::string_view(c.url)), c.number) << c.url;
}

TEST(ShellDocument, AllowsOnlyTheAppOrigin) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"tolvi://localhost/", true},
      {"tolvi://localhost/index.html?tolvi_document=2#top", true},
      {"tolvi://localhost/assets/x.js", true},
      {"tolvi://user@localhost/", false},
      {"tolvi://user:secret@localhost/", false},
      {"tolvi://:secret@localhost/", false},
      {"http://localhost/", false},
      {"https://localhost/", false},
      {"tolvi://localhost:80/", false},
      {"tolvi://localhost:1420/", false},
      {"tolvi://127.0.0.1/", false},
      {"tolvi://LOCALHOST/", false},
      {"tolvi:/index.html", false},
      {"about:blank", false},
  };
  for (const auto& c : cases) {
    auto url = orvak::parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(allowed_navigation(*url, app_origin()), c.allowed) << c.url;
  }
}

TEST(ShellDocument, PortsCompareAfterDefaults) {
  auto origin = orvak::parse_url("https://example.test/");
  ASSERT_TRUE(origin);
  for (auto [url, allowed] : std::vector<std::pair<std::string, bool>>{
           {"https://example.test:443/", true},
           {"https://example.test:8443/", false},
       }) {
    auto parsed = orvak::parse_url(url);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(allowed_navigation(*parsed, *origin), allowed) << url;
  }
}

TEST(ShellDocument, ReloadAddressCarriesOnlyTheDocument) {
  EXPECT_EQ(document_url(1), "tolvi://localhost/?tolvi_document=1");
  EXPECT_EQ(document_at(std::string_view(document_url(kMax))), kMax);
}

}  // namespace
}  // namespace tolvi::shell
