#include "orvak/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace orvak {
namespace {

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

struct TextCase {
  const char* name;
  std::string text;
  bool accepted;
};

TEST(ReadJson, AcceptsOnlyOneDocumentWithJsonWhiteSpaceAround) {
  const TextCase cases[] = {
      {"plain object", R"({"a":1})", true},
      {"json white space around", " \t\r\n{\"a\":1}\n\r\t ", true},
      {"top-level scalar", "42", true},
      {"top-level string", R"("x")", true},
      {"nul inside string escape", R"("a\u0000b")", true},
      {"empty text", "", false},
      {"only white space", " \n", false},
      {"utf-8 bom", "\xEF\xBB\xBF{}", false},
      {"bom after white space", " \xEF\xBB\xBF{}", false},
      {"trailing garbage", "{} x", false},
      {"two documents", "{}{}", false},
      {"two scalars", "1 2", false},
      {"trailing comma", "[1,]", false},
      {"raw nul after document", std::string("{}\0x", 4), false},
      {"raw nul alone", std::string("\0", 1), false},
      {"form feed is not json white space", "\f{}", false},
      {"vertical tab", "{}\v", false},
      {"no-break space", "\xC2\xA0{}", false},
      {"comment", "{} // x", false},
      {"invalid utf-8 in string", "\"\xC3\x28\"", false},
      {"lone surrogate escape", R"("\ud800")", false},
      {"number overflow", "1e400", false},
      {"unterminated", R"({"a":)", false},
  };
  for (const auto& c : cases) {
    const auto result = read_json(c.text);
    EXPECT_EQ(result.ok(), c.accepted) << c.name;
    if (!result.ok()) {
      EXPECT_FALSE(result.error().empty()) << c.name;
    }
  }
}

// Numbers, strings and literals at their edges read as nlohmann's parser reads them: the
// same texts accepted, the same values with the same number types.
TEST(ReadJson, AgreesWithNlohmannOnTokens) {
  const std::string texts[] = {
      "0",
      "-0",
      "7",
      "-7",
      "01",
      "-",
      "+1",
      ".5",
      "1.",
      "1.5",
      "-1.5e3",
      "1E+2",
      "1e-2",
      "1e",
      "1e+",
      "0.0",
      "9223372036854775807",
      "9223372036854775808",
      "-9223372036854775808",
      "-9223372036854775809",
      "18446744073709551615",
      "18446744073709551616",
      "1e308",
      "1e309",
      "-1e309",
      "1e-400",
      "2.2250738585072014e-308",
      "0.1",
      "123456789012345678901234567890",
      "1x",
      "[1,2]x",
      "true",
      "false",
      "null",
      "tru",
      "nul",
      "True",
      "truex",
      "[true,false,null]",
      R"("")",
      R"("\"\\\/\b\f\n\r\t")",
      R"("\u00e9\u20AC")",
      R"("\ud83d\ude00")",
      R"("\udE00")",
      R"("\ud83d")",
      R"("\ud83dx")",
      R"("\ud83d\u0041")",
      R"("\u12")",
      R"("\u12g4")",
      R"("\x")",
      "\"a\tb\"",
      "\"a\x7f\"",
      "\"\xC3\xA9\"",
      "\"\xC0\xAF\"",
      "\"\xE0\x80\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xEF\xBF\xBF\"",
      "\"\xF0\x9F\x98\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xF5\x80\x80\x80\"",
      "\"\xE2\x82\"",
      "\"\x80\"",
      "\"abc",
      R"({"a" 1})",
      R"({"a":1,})",
      R"({,})",
      R"({1:2})",
      R"([1 2])",
      R"([,1])",
      "[",
      "]",
      "{}",
      "[]",
      "[[]]",
      R"({"":{"":[{}]}})",
      " [ 1 , { \"a\" : [ ] } ] ",
  };
  for (const auto& text : texts) {
    const Json oracle = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    const auto read = read_json(text);
    ASSERT_EQ(read.ok(), !oracle.is_discarded()) << text;
    if (!read.ok()) continue;
    EXPECT_EQ(read.value(), oracle) << text;
    EXPECT_EQ(read.value().dump(), oracle.dump()) << text;
    EXPECT_EQ(read.value().type(), oracle.type()) << text;
  }
}

TEST(ReadJson, KeepsNulInsideStrings) {
  const auto result = read_json(R"(["a\u0000b"])");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value()[0].get<std::string>(), std::string("a\0b", 3));
}

TEST(ReadJson, NestingLimitCountsTheOutermostContainerAsLevelOne) {
  EXPECT_TRUE(read_json(nested_arrays(128)).ok());
  EXPECT_FALSE(read_json(nested_arrays(129)).ok());
  EXPECT_FALSE(read_json(nested_arrays(100000)).ok());

  std::string objects;
  for (int i = 0; i < 128; ++i) objects += R"({"k":)";
  objects += "1" + std::string(128, '}');
  EXPECT_TRUE(read_json(objects).ok());
  EXPECT_FALSE(read_json("[" + objects + "]").ok());

  // Siblings do not add up: only the depth of one path counts.
  EXPECT_TRUE(read_json("[" + nested_arrays(127) + "," + nested_arrays(127) + "]").ok());

  JsonReadOptions shallow;
  shallow.max_depth = 2;
  EXPECT_TRUE(read_json(R"({"a":[1]})", shallow).ok());
  EXPECT_FALSE(read_json(R"({"a":[[1]]})", shallow).ok());
  EXPECT_TRUE(read_json("7", shallow).ok());
}

TEST(ReadJson, DeepDocumentIsBuiltCompletely) {
  const auto result = read_json(R"({"a":[{"b":[1,{"c":null}]},2],"d":{}})");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), Json::parse(R"({"a":[{"b":[1,{"c":null}]},2],"d":{}})"));
}

TEST(ReadJson, RepeatedMembers) {
  struct Case {
    const char* name;
    const char* text;
    bool refused_with_option;
  };
  const Case cases[] = {
      {"top level", R"({"a":1,"a":2})", true},
      {"nested", R"({"x":{"a":1,"b":2,"a":3}})", true},
      {"inside array", R"([{"a":1,"a":1}])", true},
      {"after a container value", R"({"a":{"b":1},"a":2})", true},
      {"same name in different objects", R"({"a":{"a":1},"b":{"a":2}})", false},
      {"same object twice in an array", R"([{"a":1},{"a":1}])", false},
      {"names differing in case", R"({"a":1,"A":2})", false},
      {"escaped spelling of the same name", R"({"a":1,"\u0061":2})", true},
  };
  JsonReadOptions strict;
  strict.refuse_duplicates = true;
  for (const auto& c : cases) {
    EXPECT_TRUE(read_json(c.text).ok()) << c.name;
    EXPECT_EQ(!read_json(c.text, strict).ok(), c.refused_with_option) << c.name;
  }

  const auto lenient = read_json(R"({"a":1,"a":{"b":2}})");
  ASSERT_TRUE(lenient.ok());
  EXPECT_EQ(lenient.value()["a"], Json::parse(R"({"b":2})"));
}

TEST(WriteJson, CompactWithKeysInByteOrder) {
  const auto result =
      read_json("{ \"\xC3\xA9\" : 1 , \"a\" : [ 1 , 2 ] , \"_\" : {} , \"Z\" : null }");
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(write_json(result.value()), "{\"Z\":null,\"_\":{},\"a\":[1,2],\"\xC3\xA9\":1}");
}

TEST(WriteJson, ReplacesInvalidUtf8InsteadOfThrowing) {
  Json value = {{"k", std::string("a\xFF"
                                  "b")}};
  std::string text;
  ASSERT_NO_THROW(text = write_json(value));
  EXPECT_EQ(text,
            "{\"k\":\"a\xEF\xBF\xBD"
            "b\"}");
}

// The ASCII form is the text nlohmann's serializer writes for the same value, numbers,
// escapes and invalid UTF-8 included.
TEST(WriteJson, AsciiFormIsNlohmannsAsciiForm) {
  const Json values[] = {
      nullptr,
      true,
      Json(std::int64_t{-9223372036854775807 - 1}),
      Json(std::uint64_t{18446744073709551615u}),
      Json(0.1),
      Json(1e308),
      Json(-0.0),
      Json(std::numeric_limits<double>::quiet_NaN()),
      Json(std::string("\x7f\x1f\x08\x0c/\"\\", 7)),
      Json(std::string("nul\0inside", 10)),
      Json("\xEF\xBF\xBF\xF4\x8F\xBF\xBF\xC2\x80"),
      Json("a\xFF"
           "b"),
      Json("\xC3"),
      Json("\xED\xA0\x80"),
      Json::array(),
      Json::object(),
      Json::parse(R"({"b":[1,-2,3.5,{"\u00e9":[]}],"a":{"x":null,"y":[true,false]}})"),
      Json{{"ok", {{"bad", "x\xC0\xAFy"}, {"good", "\xE2\x80\xA8"}}}},
      Json::binary({1, 2}),
  };
  for (const auto& value : values) {
    const std::string expected = value.dump(-1, ' ', true, Json::error_handler_t::replace);
    EXPECT_EQ(write_json_ascii(value), expected);
  }
}

TEST(WriteJson, AsciiFormEscapesEverythingBeyondAsciiAndReadsBackTheSame) {
  struct Case {
    std::string text;  // a JSON string's content, as UTF-8
    std::string written;
  };
  const Case cases[] = {
      {"plain \"q\" \\ </script>", "\"plain \\\"q\\\" \\\\ </script>\""},
      {"caf\xC3\xA9", "\"caf\\u00e9\""},
      {"\xE6\xBC\xA2", "\"\\u6f22\""},
      // Line and paragraph separators, and an astral emoji as a surrogate pair.
      {"a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "\"a\\u2028b\\u2029\""},
      {"\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\""},
      {"tab\tnl\n\x01", "\"tab\\tnl\\n\\u0001\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    const std::string written = write_json_ascii(Json(c.text));
    EXPECT_EQ(written, c.written);
    auto read = read_json(written);
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read.value(), Json(c.text));
  }

  const Json nested = {{"\xC3\xA9", {1, "\xF0\x9F\x98\x80", nullptr}}, {"a", true}};
  auto read = read_json(write_json_ascii(nested));
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.value(), nested);

  // Invalid UTF-8 becomes U+FFFD, escaped like any other character.
  std::string invalid;
  ASSERT_NO_THROW(invalid = write_json_ascii(Json(std::string("a\xFF"
                                                              "b"))));
  EXPECT_EQ(invalid, "\"a\\ufffdb\"");
}

TEST(JsonIntegers, OnlyExactIntegersInRange) {
  struct Case {
    const char* text;
    bool integer;
    std::optional<std::int64_t> as_int64;
    std::optional<std::uint64_t> as_uint64;
  };
  constexpr auto kMax64 = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin64 = std::numeric_limits<std::int64_t>::min();
  constexpr auto kMaxU64 = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {"0", true, 0, 0},
      {"-0", true, 0, 0},
      {"1", true, 1, 1},
      {"-1", true, -1, std::nullopt},
      {"9223372036854775807", true, kMax64, static_cast<std::uint64_t>(kMax64)},
      {"9223372036854775808", true, std::nullopt, static_cast<std::uint64_t>(kMax64) + 1},
      {"-9223372036854775808", true, kMin64, std::nullopt},
      {"18446744073709551615", true, std::nullopt, kMaxU64},
      {"18446744073709551616", false, std::nullopt, std::nullopt},
      {"-9223372036854775809", false, std::nullopt, std::nullopt},
      {"1.0", false, std::nullopt, std::nullopt},
      {"1e3", false, std::nullopt, std::nullopt},
      {"0.5", false, std::nullopt, std::nullopt},
      {"true", false, std::nullopt, std::nullopt},
      {"\"1\"", false, std::nullopt, std::nullopt},
      {"null", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = read_json(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text;
    EXPECT_EQ(json_is_integer(parsed.value()), c.integer) << c.text;
    EXPECT_EQ(json_int64(parsed.value()), c.as_int64) << c.text;
    EXPECT_EQ(json_uint64(parsed.value()), c.as_uint64) << c.text;
  }
}

TEST(JsonIntegers, ValuesBuiltInCodeUseEitherRepresentation) {
  EXPECT_EQ(json_uint64(Json(std::int64_t{5})), 5u);
  EXPECT_EQ(json_uint64(Json(std::int64_t{-5})), std::nullopt);
  EXPECT_EQ(json_int64(Json(std::uint64_t{5})), 5);
  EXPECT_EQ(json_int64(Json(2.0)), std::nullopt);
}

}  // namespace
}  // namespace orvak
