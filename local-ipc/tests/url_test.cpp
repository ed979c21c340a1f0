/*
 * Checks parse_url and default_port, partly against recorded answers in a JSON fixture and partly
 * against values written in the tests. The fixture test compares the text of each accepted URL
 * part by part, then parses its serialised form again. The other tests cover what that comparison
 * leaves out: host kinds, numeric addresses, opaque paths, default ports and a few inputs that
 * must be refused. The tests share no state, and each loop sets a trace so that a failure names
 * its input.
 */
#include "orvak/url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace orvak {
namespace {

// With exceptions off, a missing or malformed file gives a discarded value instead of a throw.
// That value is not an array, so the caller's first assertion reports it.
nlohmann::json load_cases() {
  std::ifstream in(std::string(TOLVI_FIXTURE_DIR) + "/url_cases.json");
  std::stringstream text;
  text << in.rdbuf();
  return nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
}

// url_cases.json holds Node's answers (make_url_fixture.mjs beside it).
TEST(Url, MatchesNodeOnEveryFixtureCase) {
  const nlohmann::json cases = load_cases();
  ASSERT_TRUE(cases.is_array());
  // An empty array would let the loop below pass without checking anything.
  ASSERT_FALSE(cases.empty());
  for (const nlohmann::json& c : cases) {
    const std::string input = c.at("input");
    SCOPED_TRACE(c.dump());
    const std::optional<Url> url = parse_url(input);
    // A case that must be refused ends here, so it needs only "input" and "ok". The message reads
    // url->href() only when the expectation fails, which is when url holds a value.
    if (!c.at("ok").get<bool>()) {
      EXPECT_FALSE(url.has_value()) << "accepted, href " << url->href();
      continue;
    }
    // Not an ASSERT, so the remaining cases still run; the continue keeps the dereferences below
    // away from an empty url.
    if (!url) {
      ADD_FAILURE() << "refused";
      continue;
    }
    EXPECT_EQ(url->href(), c.at("href").get<std::string>());
    EXPECT_EQ(url->scheme + ":", c.at("protocol").get<std::string>());
    EXPECT_EQ(url->username, c.at("username").get<std::string>());
    EXPECT_EQ(url->password, c.at("password").get<std::string>());
    EXPECT_EQ(url->host, c.at("hostname").get<std::string>());
    EXPECT_EQ(url->port ? std::to_string(*url->port) : "", c.at("port").get<std::string>());
    EXPECT_EQ(url->path, c.at("pathname").get<std::string>());
    EXPECT_EQ(url->query.has_value(), c.at("has_query").get<bool>());
    EXPECT_EQ(url->fragment.has_value(), c.at("has_fragment").get<bool>());
    // A query that is present but empty gives the same "" as an absent one, so only the has_query
    // comparison above tells them apart. The fragment works the same way.
    const std::string search = url->query && !url->query->empty() ? "?" + *url->query : "";
    const std::string hash = url->fragment && !url->fragment->empty() ? "#" + *url->fragment : "";
    EXPECT_EQ(search, c.at("search").get<std::string>());
    EXPECT_EQ(hash, c.at("hash").get<std::string>());
    // A serialised URL reads back as itself.
    const std::optional<Url> again = parse_url(url->href());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->href(), url->href());
  }
}

// One input and the parsed host expected from it. ipv4 is the address as a single number, first
// byte highest, and ipv6 holds its eight 16-bit groups in written order; a kind without such an
// address expects zeros.
struct HostCase {
  const char* input;
  HostKind kind;
  const char* host;
  std::uint32_t ipv4;
  std::array<std::uint16_t, 8> ipv6;
};

// In a short IPv4 form the last part fills the bytes left over, so 127.1 is 0x7F000001, the same
// as 2130706433. A leading 0 means octal and 0x means hex: 0300.0250.1.0x10 is 192.168.1.16. For
// IPv6 the longest run of zero groups is shortened, and a single zero group is not.
TEST(Url, HostKindsAndAddressValues) {
  const HostCase cases[] = {
      {"http://127.1", HostKind::ipv4, "127.0.0.1", 0x7F000001, {}},
      {"http://2130706433", HostKind::ipv4, "127.0.0.1", 0x7F000001, {}},
      {"http://0x7f.1", HostKind::ipv4, "127.0.0.1", 0x7F000001, {}},
      {"http://127.0.0.1.", HostKind::ipv4, "127.0.0.1", 0x7F000001, {}},
      {"http://0300.0250.1.0x10", HostKind::ipv4, "192.168.1.16", 0xC0A80110, {}},
      {"http://4294967295", HostKind::ipv4, "255.255.255.255", 0xFFFFFFFF, {}},
      {"http://0", HostKind::ipv4, "0.0.0.0", 0, {}},
      {"http://[::1]", HostKind::ipv6, "[::1]", 0, {0, 0, 0, 0, 0, 0, 0, 1}},
      {"http://[1::]", HostKind::ipv6, "[1::]", 0, {1, 0, 0, 0, 0, 0, 0, 0}},
      {"http://[2001:db8::ff00:42:8329]",
       HostKind::ipv6,
       "[2001:db8::ff00:42:8329]",
       0,
       {0x2001, 0xdb8, 0, 0, 0, 0xff00, 0x42, 0x8329}},
      {"http://[::ffff:192.168.0.1]",
       HostKind::ipv6,
       "[::ffff:c0a8:1]",
       0,
       {0, 0, 0, 0, 0, 0xffff, 0xc0a8, 0x1}},
      {"http://[1:0:0:2:0:0:0:3]", HostKind::ipv6, "[1:0:0:2::3]", 0, {1, 0, 0, 2, 0, 0, 0, 3}},
      {"http://[1:0:2:0:3:0:4:0]",
       HostKind::ipv6,
       "[1:0:2:0:3:0:4:0]",
       0,
       {1, 0, 2, 0, 3, 0, 4, 0}},
      {"https://API.Example.com", HostKind::domain, "api.example.com", 0, {}},
      {"https://\xEF\xBD\x81\xEF\xBD\x90\xEF\xBD\x89.example",
       HostKind::domain,
       "api.example",
       0,
       {}},
      {"https://b\xC3\xBC"
       "cher.example",
       HostKind::domain,
       "xn--bcher-kva.example",
       0,
       {}},
      {"http://foo.1.example", HostKind::domain, "foo.1.example", 0, {}},
      {"foo://Host/p", HostKind::opaque, "Host", 0, {}},
      {"foo://127.1/", HostKind::opaque, "127.1", 0, {}},
      {"foo:///p", HostKind::empty, "", 0, {}},
      {"foo:/p", HostKind::none, "", 0, {}},
      {"mailto:x", HostKind::none, "", 0, {}},
  };
  for (const HostCase& c : cases) {
    SCOPED_TRACE(c.input);
    const std::optional<Url> url = parse_url(c.input);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->host_kind, c.kind);
    EXPECT_EQ(url->host, c.host);
    // Both address fields are compared for every kind, so a domain that left a stale number in
    // either one would fail.
    EXPECT_EQ(url->ipv4, c.ipv4);
    EXPECT_EQ(url->ipv6, c.ipv6);
  }
}

TEST(Url, OpaquePathAndDefaultPorts) {
  EXPECT_TRUE(parse_url("mailto:x")->opaque_path);
  EXPECT_FALSE(parse_url("foo:/x")->opaque_path);
  EXPECT_FALSE(parse_url("https://h/x")->opaque_path);
  EXPECT_TRUE(parse_url("https://h/")->special());
  EXPECT_FALSE(parse_url("foo://h/")->special());
  EXPECT_EQ(default_port("http"), 80);
  EXPECT_EQ(default_port("https"), 443);
  EXPECT_EQ(default_port("foo"), std::nullopt);
  EXPECT_EQ(parse_url("https://h:8443")->port, 8443);
  // An explicit port equal to the scheme's default reads back as no port, while 8443 above is
  // kept.
  EXPECT_EQ(parse_url("https://h:443")->port, std::nullopt);
}

// The byte sequences are invalid UTF-8 in different ways: a byte that never occurs, a lead byte
// without its continuation, an encoded surrogate, an overlong slash and a value above U+10FFFF.
// They sit in path, query, fragment and opaque path, so each part has to refuse them.
TEST(Url, RefusesFileUrlsAndInvalidUtf8) {
  for (const char* input :
       {"file:///etc/passwd", "FILE://host/x", "file:c:/x", "https://h/\xFF", "https://\xC3",
        "https://h/?\xED\xA0\x80", "https://h/#\xC0\xAF", "mailto:\xF5\x80\x80\x80"}) {
    SCOPED_TRACE(input);
    EXPECT_FALSE(parse_url(input).has_value());
  }
}

TEST(Url, KeepsEmbeddedNulOutOfTheHost) {
  using namespace std::string_literals;
  EXPECT_FALSE(parse_url("https://api.example\0.evil/"s).has_value());
  const std::optional<Url> url = parse_url("https://h/a\0b"s);
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(url->path, "/a%00b");
}

}  // namespace
}  // namespace orvak
