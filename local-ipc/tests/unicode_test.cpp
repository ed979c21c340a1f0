#include "orvak/unicode.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orvak {
namespace {

TEST(WhiteSpace, ExactlyTheTwentyFiveCodePoints) {
  const std::set<char32_t> expected = {0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085,
                                       0x00A0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                       0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                       0x2029, 0x202F, 0x205F, 0x3000};
  ASSERT_EQ(expected.size(), 25u);
  std::set<char32_t> found;
  for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
    if (is_white_space(cp)) found.insert(cp);
  }
  EXPECT_EQ(found, expected);
  for (const char32_t not_space : {0xFEFF, 0x200B, 0x180E}) {
    EXPECT_FALSE(is_white_space(not_space)) << std::hex << static_cast<unsigned>(not_space);
  }
  EXPECT_FALSE(is_white_space(0x110000));
}

TEST(Utf8, RefusesIllFormedSequences) {
  const std::string invalid[] = {
      "\x80",              // stray continuation byte
      "a\xBF",             // stray continuation after ASCII
      "\xC0\x80",          // overlong NUL
      "\xC1\xBF",          // overlong two-byte
      "\xE0\x80\x80",      // overlong three-byte
      "\xE0\x9F\xBF",      // overlong U+07FF
      "\xF0\x80\x80\x80",  // overlong four-byte
      "\xF0\x8F\xBF\xBF",  // overlong U+FFFF
      "\xED\xA0\x80",      // surrogate U+D800
      "\xED\xBF\xBF",      // surrogate U+DFFF
      "\xF4\x90\x80\x80",  // U+110000
      "\xF5\x80\x80\x80",  // lead byte past U+10FFFF
      "\xFE",
      "\xFF",
      "\xC3",          // truncated two-byte
      "\xE2\x82",      // truncated three-byte
      "\xF0\x9F\x98",  // truncated four-byte
      "a\xC3",         // truncated at the end
      "\xC3\x28",      // continuation missing
      "\xE2\x28\xA1",  // continuation missing in the middle
  };
  for (const auto& bytes : invalid) {
    EXPECT_FALSE(is_valid_utf8(bytes)) << testing::PrintToString(bytes);
    EXPECT_FALSE(decode_utf8(bytes).has_value()) << testing::PrintToString(bytes);
    EXPECT_FALSE(count_code_points(bytes).has_value()) << testing::PrintToString(bytes);
    EXPECT_FALSE(count_utf16_units(bytes).has_value()) << testing::PrintToString(bytes);
    EXPECT_EQ(trim_white_space(" " + bytes + " "), " " + bytes + " ");
  }
}

TEST(Utf8, DecodesBoundaryScalarValues) {
  struct Case {
    std::string bytes;
    std::u32string code_points;
  };
  const Case cases[] = {
      {"", U""},
      {std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
      {"\x7F", U"\x7F"},
      {"\xC2\x80", U"\x80"},
      {"\xDF\xBF", U"\x7FF"},
      {"\xE0\xA0\x80", U"\x800"},
      {"\xED\x9F\xBF", U"\xD7FF"},
      {"\xEE\x80\x80", U"\xE000"},
      {"\xEF\xBB\xBF", U"\xFEFF"},
      {"\xEF\xBF\xBF", U"\xFFFF"},
      {"\xF0\x90\x80\x80", U"\x10000"},
      {"\xF4\x8F\xBF\xBF", U"\x10FFFF"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", U"caf\xE9 \x1F600"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(is_valid_utf8(c.bytes));
    EXPECT_EQ(decode_utf8(c.bytes), c.code_points);
    EXPECT_EQ(encode_utf8(c.code_points), c.bytes);
  }
}

TEST(Utf8, EncodingReplacesValuesWithoutUtf8Form) {
  EXPECT_EQ(encode_utf8(U"a\xD800"
                        U"b"),
            "a\xEF\xBF\xBD"
            "b");
  std::string out;
  append_utf8(out, 0x110000);
  EXPECT_EQ(out, "\xEF\xBF\xBD");
}

TEST(Utf8, CountsCodePointsAndUtf16Units) {
  // "a", U+00E9, U+1F600: the emoji needs a surrogate pair in UTF-16.
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";
  EXPECT_EQ(count_code_points(text), 3u);
  EXPECT_EQ(count_utf16_units(text), 4u);
  EXPECT_EQ(count_utf16_units("\xEF\xBF\xBF"), 1u);
  EXPECT_EQ(count_utf16_units(""), 0u);
}

TEST(TrimWhiteSpace, StripsUnicodeWhiteSpaceOnlyAtTheEnds) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\xE3\x80\x80"
       "a\xE2\x80\xA9",
       "a"},                       // U+3000 ... U+2029
      {"\xC2\x85x\xC2\xA0", "x"},  // NEL and NBSP
      {"\t\n\v\f\r", ""},
      {"", ""},
      {"a \xE2\x80\x82 b", "a \xE2\x80\x82 b"},  // inner space kept
      {"\xEF\xBB\xBF"
       "a",
       "\xEF\xBB\xBF"
       "a"},  // U+FEFF is not white space
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},  // U+200B
      {"\xE1\xA0\x8E"
       "a",
       "\xE1\xA0\x8E"
       "a"},  // U+180E
      {" \xC3\xA9 ", "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.in), c.out) << testing::PrintToString(c.in);
  }
}

TEST(LowerFull, TheWholeMappingWithoutContext) {
  const std::pair<char32_t, std::u32string> cases[] = {
      {U'A', U"a"},
      {U'a', U"a"},
      {U'1', U"1"},
      {0x00DC, U"\u00FC"},       // Ü
      {0x0130, U"i\u0307"},      // İ: "i" and a combining dot, not "i" alone
      {0x00DF, U"\u00DF"},       // ß has no lower-case change
      {0x1E9E, U"\u00DF"},       // capital sharp s
      {0x03A3, U"\u03C3"},       // capital sigma: never the final form out of context
      {0x0410, U"\u0430"},       // Cyrillic A
      {0x10400, U"\U00010428"},  // Deseret, outside the BMP
      {0xFF21, U"\uFF41"},       // full-width A
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(lower_full(in), out) << std::hex << static_cast<unsigned>(in);
  }
}

TEST(IsControl, C0DelAndC1) {
  for (const char32_t cp : {0x00, 0x09, 0x1F, 0x7F, 0x80, 0x85, 0x9F}) {
    EXPECT_TRUE(is_control(cp)) << std::hex << static_cast<unsigned>(cp);
  }
  for (const char32_t cp : {0x20, 0x7E, 0xA0, 0x2028, 0xFEFF}) {
    EXPECT_FALSE(is_control(cp)) << std::hex << static_cast<unsigned>(cp);
  }
}

}  // namespace
}  // namespace orvak
