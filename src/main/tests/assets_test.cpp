#include "main/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/context.hpp"
#include "main/tests/shell_support.hpp"

namespace tolvi::shell {
namespace {

std::string brotli(const std::string& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

const std::string kIndex = "<!doctype html><title>TOLVI</title>";
const std::string kScript = "console.log('tolvi');";
const std::string kGuide = "<p>guide</p>";
const std::string kAbout = "<p>about</p>";
const std::string kIndexBr = brotli(kIndex);
const std::string kScriptBr = brotli(kScript);
const std::string kGuideBr = brotli(kGuide);
const std::string kAboutBr = brotli(kAbout);

// Sorted by path, as the generator writes it.
const Asset kTable[] = {
    {"/about.html", "text/html", kAboutBr, kAbout.size()},
    {"/assets/index-abc.js", "text/javascript", kScriptBr, kScript.size()},
    {"/guide/index.html", "text/html", kGuideBr, kGuide.size()},
    {"/index.html", "text/html", kIndexBr, kIndex.size()},
};

TEST(ShellAssets, LookupAndFallbacks) {
  struct Case {
    std::string path;
    std::string answered_by;
  };
  const std::vector<Case> cases = {
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-abc.js", "/assets/index-abc.js"},
      {"/about", "/about.html"},
      {"/guide", "/guide/index.html"},
      {"/guide/", "/guide/index.html"},
      {"/assets/missing.js", "/index.html"},
      {"/ASSETS/index-abc.js", "/index.html"},
      {"", "/index.html"},
  };
  for (const auto& c : cases) {
    const Asset* asset = find_asset(kTable, c.path);
    ASSERT_NE(asset, nullptr) << c.path;
    EXPECT_EQ(asset->path, c.answered_by) << c.path;
  }
  EXPECT_EQ(find_asset({}, "/"), nullptr);
}

TEST(ShellAssets, DecompressesAndRefusesDamage) {
  EXPECT_EQ(decompress(kTable[1]), kScript);
  Asset truncated = kTable[1];
  truncated.compressed = truncated.compressed.substr(0, truncated.compressed.size() / 2);
  EXPECT_FALSE(decompress(truncated));
  Asset longer = kTable[1];
  longer.size -= 1;
  EXPECT_FALSE(decompress(longer));
  Asset shorter = kTable[1];
  shorter.size += 1;
  EXPECT_FALSE(decompress(shorter));
  Asset garbage{"/x", "text/plain", "not brotli at all", 5};
  EXPECT_FALSE(decompress(garbage));
}

TEST(ShellAssets, PagesCarryThePolicyWithTheInjectedScriptHashes) {
  auto context =
      build_context(kTable, testing::built_in_config(), "png", std::string(32 * 32 * 4, '\0'));
  ASSERT_TRUE(context) << context.error();
  ASSERT_EQ(context->script_hashes.size(), context->window.scripts.size());
  ASSERT_FALSE(context->script_hashes.empty());

  auto page = serve_asset(*context, "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, kIndex);
  EXPECT_EQ(page.mime_type, "text/html; charset=utf-8");
  std::string policy;
  for (const auto& [name, value] : page.headers)
    if (name == "Content-Security-Policy") policy = value;
  EXPECT_EQ(policy, "default-src 'none'; script-src 'self' " + context->script_hashes[0] +
                        "; style-src 'self' 'unsafe-inline'; font-src 'self' data:; img-src 'self' "
                        "https://avatars.githubusercontent.com; connect-src 'none'; "
                        "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");

  auto script = serve_asset(*context, "/assets/index-abc.js");
  EXPECT_EQ(script.body, kScript);
  EXPECT_EQ(script.mime_type, "text/javascript");
  for (const auto& header : script.headers) EXPECT_NE(header.first, "Content-Security-Policy");
}

TEST(ShellAssets, ScriptHashIsBase64OfSha256) {
  // printf 'abc' | openssl dgst -sha256 -binary | base64
  EXPECT_EQ(script_hash("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  EXPECT_EQ(script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(ShellContext, BuiltInConfiguration) {
  auto context = build_context(kTable, testing::built_in_config(), "png", std::string(4096, '\0'));
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->identity.product_name, "TOLVI");
  EXPECT_EQ(context->identity.version, "0.2.67");
  EXPECT_EQ(context->identity.identifier, "com.varnstead.tolvi");
  const platform::WindowConfig& window = context->window;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.title, "TOLVI");
  EXPECT_EQ(std::vector<int>({window.width, window.height, window.min_width, window.min_height}),
            std::vector<int>({1040, 700, 680, 500}));
  EXPECT_TRUE(window.visible);
  EXPECT_EQ(window.url, "tolvi://localhost/index.html");
  EXPECT_EQ(context->tray.id, "tolvi");
  EXPECT_EQ(context->tray.tooltip, "TOLVI");
  ASSERT_EQ(context->tray.menu.size(), 2u);
  EXPECT_EQ(context->tray.menu[0].id, "show");
  EXPECT_EQ(context->tray.menu[0].label, "Open TOLVI");
  EXPECT_EQ(context->tray.menu[1].id, "quit");
  EXPECT_EQ(context->tray.menu[1].label, "Quit TOLVI");
  EXPECT_EQ(context->tray.menu[1].accelerator, "CmdOrCtrl+Q");
}

TEST(ShellContext, NeedsAPageIconsAndAWholeConfiguration) {
  const std::string icon(32 * 32 * 4, '\0');
  const std::string config = testing::built_in_config();
  EXPECT_FALSE(build_context({}, config, "png", icon));
  EXPECT_FALSE(build_context(kTable, config, "", icon));
  EXPECT_FALSE(build_context(kTable, config, "png", icon.substr(1)));
  for (std::string broken :
       {std::string("{}"), std::string("not json"), config.substr(0, config.size() / 2)})
    EXPECT_FALSE(build_context(kTable, broken, "png", icon)) << broken;
  auto without = orvak::read_json(config);
  ASSERT_TRUE(without);
  (*without)["security"]["capabilities"][0]["permissions"] = {"allow-everything"};
  EXPECT_FALSE(build_context(kTable, orvak::write_json(*without), "png", icon));
  (*without) = *orvak::read_json(config);
  (*without)["windows"] = orvak::Json::array();
  EXPECT_FALSE(build_context(kTable, orvak::write_json(*without), "png", icon));
}

TEST(ShellContext, OnlyDesktopFromTheMainWindowsOwnPage) {
  auto context = build_context(kTable, testing::built_in_config(), "png", std::string(4096, '\0'));
  ASSERT_TRUE(context) << context.error();
  struct Case {
    std::string command, window, url;
    bool permitted;
  };
  const std::vector<Case> cases = {
      {"desktop", "main", "tolvi://localhost/index.html", true},
      {"desktop", "main", "tolvi://localhost/?tolvi_document=4", true},
      {"desktop", "other", "tolvi://localhost/", false},
      {"desktop", "main", "https://example.com/", false},
      {"desktop", "main", "", false},
      {"window_title", "main", "tolvi://localhost/", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(context->permits(c.command, c.window, c.url), c.permitted)
        << c.command << " " << c.window << " " << c.url;
}

}  // namespace
}  // namespace tolvi::shell
