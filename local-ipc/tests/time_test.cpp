/*
 * Checks that calendar times and RFC 3339 text convert to and from a UtcTime, a pair of whole
 * seconds since 1970 and nanoseconds within that second. Most tests walk a table of literal cases,
 * and the shared constants mark the two ends of the supported range and one ordinary instant
 * reused throughout. The formatter's output is also fed back through the parser, so the two must
 * agree on the same grammar. Calendar arithmetic gets a second check against the C library over a
 * wide sweep of years.
 */
#include "orvak/time.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace orvak {
namespace {

// Negative because it lies 719528 days before the epoch: 719528 * 86400 = 62167219200.
constexpr std::int64_t kYear0 = -62167219200;        // 0000-01-01T00:00:00Z
constexpr std::int64_t kYear9999End = 253402300799;  // 9999-12-31T23:59:59Z
// 21945 days after the epoch plus 29109 seconds (8 * 3600 + 5 * 60 + 9).
constexpr std::int64_t k2030Jan31 = 1896077109;      // 2030-01-31T08:05:09Z

TEST(ParseRfc3339, AcceptsTheGrammarAndConvertsOffsets) {
  struct Case {
    const char* text;
    // Braced as {seconds, nanos}. Nanos count forward even before 1970, so {-1, 999999999} is one
    // nanosecond before the epoch.
    UtcTime expected;
  };
  // An offset is subtracted to reach UTC: 02:35:09.5-05:30 becomes 08:05:09.5, and large offsets
  // can move the date, as 2030-01-30T08:06:09-23:59 lands on 31 January.
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", {0, 0}},
      {"2030-01-31T08:05:09Z", {k2030Jan31, 0}},
      {"2030-01-31t08:05:09z", {k2030Jan31, 0}},
      {"2030-01-31T08:05:09.25Z", {k2030Jan31, 250000000}},
      {"2030-01-31T08:05:09.000000001Z", {k2030Jan31, 1}},
      {"2030-01-31T08:05:09.1Z", {k2030Jan31, 100000000}},
      {"2030-01-31T10:05:09+02:00", {k2030Jan31, 0}},
      {"2030-01-31T02:35:09.5-05:30", {k2030Jan31, 500000000}},
      {"2030-01-31T08:05:09-00:00", {k2030Jan31, 0}},
      {"2030-02-01T07:05:09+23:00", {k2030Jan31, 0}},
      {"2030-01-30T08:06:09-23:59", {k2030Jan31, 0}},
      {"1969-12-31T23:59:59.999999999Z", {-1, 999999999}},
      {"0000-01-01T00:00:00Z", {kYear0, 0}},
      {"0000-01-01T01:00:00+01:00", {kYear0, 0}},
      {"9999-12-31T23:59:59.999999999Z", {kYear9999End, 999999999}},
      {"9999-12-31T22:59:59-01:00", {kYear9999End, 0}},
      {"2024-02-29T12:00:00Z", {1709208000, 0}},
      {"2000-02-29T00:00:00Z", {951782400, 0}},
      // A leap second is the last instant of its minute, whatever its fraction or offset.
      {"2016-12-31T23:59:60Z", {1483228799, 999999999}},
      {"2016-12-31T23:59:60.5Z", {1483228799, 999999999}},
      {"2016-12-31T15:59:60-08:00", {1483228799, 999999999}},
      {"2017-01-01T05:29:60+05:30", {1483228799, 999999999}},
      {"1969-12-31T23:59:60Z", {-1, 999999999}},
      {"9999-12-31T23:59:60Z", {kYear9999End, 999999999}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_rfc3339(c.text);
    // Stops the test on a refused text, since the next lines dereference the optional.
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->seconds, c.expected.seconds) << c.text;
    EXPECT_EQ(parsed->nanos, c.expected.nanos) << c.text;
  }
}

TEST(ParseRfc3339, RefusesAnythingElse) {
  // Range and leap-second rules apply after conversion to UTC. 9999-12-31T23:00:00-01:00 has valid
  // fields but means the first instant of year 10000, and 23:59:60+01:00 is 22:59:60 UTC, which
  // doesn't end a UTC day.
  const char* const cases[] = {
      "",
      "2030-01-31",
      "2030-01-31T08:05:09",   // no offset
      "2030-01-31T08:05Z",     // no seconds
      "2030-01-31 08:05:09Z",  // space separator
      "2030-01-31X08:05:09Z",
      " 2030-01-31T08:05:09Z",  // leading space
      "2030-01-31T08:05:09Z ",  // trailing space
      "2030-01-31T08:05:09Zx",  // trailing bytes
      "2030-01-31T08:05:09ZZ",
      "2030-1-31T08:05:09Z",  // one-digit month
      "2030-01-31T8:05:09Z",  // one-digit hour
      "30-01-31T08:05:09Z",
      "+2030-01-31T08:05:09Z",
      "12030-01-31T08:05:09Z",
      "2030-01-31T08:05:09.Z",            // empty fraction
      "2030-01-31T08:05:09.1234567890Z",  // ten fraction digits
      "2030-01-31T08:05:09,5Z",
      "2030-01-31T08:05:60Z",  // a leap second only ends a UTC day
      "2016-12-31T23:58:60Z",
      "2016-12-31T23:59:60+01:00",
      "2016-12-31T23:59:61Z",
      "2030-01-31T08:60:09Z",
      "2030-01-31T24:00:00Z",
      "2030-00-10T00:00:00Z",
      "2030-13-10T00:00:00Z",
      "2030-01-00T00:00:00Z",
      "2030-01-32T00:00:00Z",
      "2030-04-31T00:00:00Z",
      "2023-02-29T00:00:00Z",  // not a leap year
      "1900-02-29T00:00:00Z",  // century, not a leap year
      "2024-02-30T00:00:00Z",
      "2030-01-31T08:05:09+24:00",
      "2030-01-31T08:05:09+02:60",
      "2030-01-31T08:05:09+0200",
      "2030-01-31T08:05:09+02",
      "2030-01-31T08:05:09+2:00",
      "2030-01-31T08:05:09 +02:00",
      "2030-01-31T08:05:09UTC",
      "2030-01-31T08:05:09\xEF\xBC\xBA",  // full-width Z
      "2030-01-31T08:05:09+02:00Z",
      "9999-12-31T23:00:00-01:00",  // offset pushes past 9999
      "9999-12-31T23:59:59.5-00:01",
      "0000-01-01T00:30:00+01:00",  // offset pushes before year 0
  };
  for (const char* text : cases) {
    EXPECT_EQ(parse_rfc3339(text), std::nullopt) << text;
  }
  // The explicit length of 21 keeps the NUL after the 20 valid characters; built without it, the
  // string would end at the NUL and be an acceptable time.
  EXPECT_EQ(parse_rfc3339(std::string("2030-01-31T08:05:09Z\0", 21)), std::nullopt);
}

// Digits come in groups of three, and zeros inside the last group stay: 120000 ns is 120
// microseconds, so it prints as .000120, not .00012.
TEST(FormatTime, FractionOnlyWhenNonZeroWithFewestOf369Digits) {
  struct Case {
    std::uint32_t nanos;
    const char* rfc3339;
    const char* text;
  };
  const Case cases[] = {
      {0, "2030-01-31T08:05:09Z", "2030-01-31 08:05:09 UTC"},
      {250000000, "2030-01-31T08:05:09.250Z", "2030-01-31 08:05:09.250 UTC"},
      {1000000, "2030-01-31T08:05:09.001Z", "2030-01-31 08:05:09.001 UTC"},
      {1000, "2030-01-31T08:05:09.000001Z", "2030-01-31 08:05:09.000001 UTC"},
      {1, "2030-01-31T08:05:09.000000001Z", "2030-01-31 08:05:09.000000001 UTC"},
      {120000, "2030-01-31T08:05:09.000120Z", "2030-01-31 08:05:09.000120 UTC"},
      {123456789, "2030-01-31T08:05:09.123456789Z", "2030-01-31 08:05:09.123456789 UTC"},
      {999999999, "2030-01-31T08:05:09.999999999Z", "2030-01-31 08:05:09.999999999 UTC"},
  };
  for (const auto& c : cases) {
    const UtcTime t{k2030Jan31, c.nanos};
    EXPECT_EQ(format_rfc3339(t), c.rfc3339);
    EXPECT_EQ(format_utc_text(t), c.text);
    // Parsing the shortened fraction must restore the exact nanos, so dropping trailing groups
    // loses nothing.
    EXPECT_EQ(parse_rfc3339(c.rfc3339), t) << c.rfc3339;
  }
}

TEST(FormatTime, BoundsAndEpoch) {
  EXPECT_EQ(format_rfc3339({kYear0, 0}), "0000-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339({kYear9999End, 999999999}), "9999-12-31T23:59:59.999999999Z");
  EXPECT_EQ(format_utc_text({0, 0}), "1970-01-01 00:00:00 UTC");
  // Needs division that rounds down: second -1 is day -1 at 86399 seconds, whereas rounding toward
  // zero would give day 0 with a negative time of day.
  EXPECT_EQ(format_rfc3339({-1, 0}), "1969-12-31T23:59:59Z");
}

TEST(UtcFromCivil, ChecksEveryField) {
  EXPECT_EQ(utc_from_civil(2030, 1, 31, 8, 5, 9, 250000000), (UtcTime{k2030Jan31, 250000000}));
  EXPECT_EQ(utc_from_civil(0, 1, 1, 0, 0, 0), (UtcTime{kYear0, 0}));
  EXPECT_EQ(utc_from_civil(9999, 12, 31, 23, 59, 59), (UtcTime{kYear9999End, 0}));
  EXPECT_TRUE(utc_from_civil(2024, 2, 29, 0, 0, 0).has_value());
  EXPECT_FALSE(utc_from_civil(2100, 2, 29, 0, 0, 0).has_value());
  EXPECT_FALSE(utc_from_civil(-1, 12, 31, 0, 0, 0).has_value());
  EXPECT_FALSE(utc_from_civil(10000, 1, 1, 0, 0, 0).has_value());
  EXPECT_FALSE(utc_from_civil(2030, 6, 31, 0, 0, 0).has_value());
  // Second 60 is refused here, although the parser accepts it at the end of a UTC day.
  EXPECT_FALSE(utc_from_civil(2030, 1, 1, 0, 0, 60).has_value());
  EXPECT_FALSE(utc_from_civil(2030, 1, 1, 0, 0, 0, 1000000000).has_value());
}

// glibc's timegm is an independent reference for the calendar arithmetic.
TEST(UtcFromCivil, AgreesWithTimegmAcrossTheRange) {
  // A step of 7 shares no factor with 400, so the sweep still meets every position in the 400-year
  // leap cycle.
  for (int year = 0; year <= 9999; year += 7) {
    for (unsigned month = 1; month <= 12; ++month) {
      // These days exist in every year, so each combination must convert.
      const unsigned day = month == 2 ? 28 : 30;
      std::tm tm{};
      // std::tm counts years from 1900 and months from 0, so year 0 is stored as -1900.
      tm.tm_year = year - 1900;
      tm.tm_mon = static_cast<int>(month) - 1;
      tm.tm_mday = static_cast<int>(day);
      tm.tm_hour = 13;
      tm.tm_min = 7;
      tm.tm_sec = 42;
      const auto t = utc_from_civil(year, month, day, 13, 7, 42);
      ASSERT_TRUE(t.has_value());
      // timegm reads the fields as UTC, unlike mktime, so the machine's time zone has no effect.
      // It may rewrite the struct it is given, which is why tm is rebuilt on each pass.
      ASSERT_EQ(t->seconds, static_cast<std::int64_t>(timegm(&tm))) << year << "-" << month;
      // And the way back through the formatter and parser.
      ASSERT_EQ(parse_rfc3339(format_rfc3339(*t)), t) << format_rfc3339(*t);
    }
  }
}

// Two whole-second readings bracket the call; the bounds are inclusive because all three often
// fall within the same second.
TEST(NowUtc, IsTheSystemClock) {
  const std::time_t before = std::time(nullptr);
  const UtcTime now = now_utc();
  const std::time_t after = std::time(nullptr);
  EXPECT_GE(now.seconds, before);
  EXPECT_LE(now.seconds, after);
  // A full billion would have to carry into seconds, so the bound is strict.
  EXPECT_LT(now.nanos, 1000000000u);
}

}  // namespace
}  // namespace orvak
