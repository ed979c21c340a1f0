#include "orvak/encoding.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace orvak {
namespace {

TEST(DecodePercent, DecodesEscapesAndKeepsOtherBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"%41", "A"},
      {"%c3%A9", "\xC3\xA9"},
      {"a+b", "a+b"},
      {"%2B", "+"},
      {"%2541", "%41"},  // decoded once only
      {"%00", std::string("\0", 1)},
      {"%ff", "\xFF"},  // need not be UTF-8
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(decode_percent(in), out) << in;
  }
}

TEST(DecodePercent, StrayPercentFailsTheWholeText) {
  for (const char* text :
       {"%", "%a", "%zz", "%%", "abc%", "%4", "a%4", "%g1", "%1g", "%%41", "%41%", "% 41", "%+1"}) {
    EXPECT_EQ(decode_percent(text), std::nullopt) << text;
  }
}

TEST(GoEscape, KeepsUnreservedAndExtraBytes) {
  struct Case {
    std::string bytes;
    std::string extra;
    std::string out;
  };
  const Case cases[] = {
      {"azAZ09-._~", "", "azAZ09-._~"},
      {"a b", "", "a%20b"},
      {"a/b:c", "", "a%2Fb%3Ac"},
      {"a/b:c", "/:", "a/b:c"},
      {"+&=", "$&+,/:;=@", "+&="},
      {"%", "", "%25"},
      {"caf\xC3\xA9", "", "caf%C3%A9"},
      {std::string("\0\x7F\xFF", 3), "", "%00%7F%FF"},
      {"[::1]\"<>", "!$&'()*+,;=:[]<>\"", "[::1]\"<>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(go_escape(c.bytes, c.extra), c.out) << c.bytes;
  }
}

TEST(FormUrlencode, SpaceAsPlusAndTildeEscaped) {
  EXPECT_EQ(form_urlencode("a b&c~*/\xC3\xA9"), "a+b%26c%7E*%2F%C3%A9");
  EXPECT_EQ(form_urlencode("AZaz09*-._"), "AZaz09*-._");
  EXPECT_EQ(form_urlencode("+%=\n"), "%2B%25%3D%0A");
  EXPECT_EQ(form_urlencode(""), "");
}

TEST(HexLower, TwoLowerCaseDigitsPerByte) {
  const std::array<unsigned char, 4> bytes = {0x00, 0x0F, 0xAB, 0xFF};
  EXPECT_EQ(hex_lower(bytes), "000fabff");
  EXPECT_EQ(hex_lower({}), "");
}

}  // namespace
}  // namespace orvak
