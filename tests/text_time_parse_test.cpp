// Tests of moments as a user types them: dates, RFC 3339 times and ages.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/time_zone.h"
#include "text/time_parse.h"

namespace sizemole::text {

// Checks how a typed moment is read, either as a fixed time or as an age that is resolved later,
// and how file times are ordered. PrintTo gives GoogleTest a readable form for failure messages,
// while fixed() and age() build the wanted values. Parsing a date or a time without an offset
// depends on the local zone, so the first test sets one before it parses.
void PrintTo(const When& w, std::ostream* os) {
  if (w.isAge) {
    *os << "age " << w.ageSeconds << "s";
  } else {
    *os << w.time.sec << "." << w.time.nsec;
  }
}

namespace {

constexpr int64_t kMax = INT64_MAX;

When fixed(int64_t sec, int32_t nsec = 0) { return When{FileTime::fromUnix(sec, nsec), 0, false}; }
// An age has no moment of its own until at() is given the time to count back from.
When age(int64_t sec) { return When{FileTime{}, sec, true}; }

TEST(ParseWhen, DatesTimesAndAges) {
  // Declared first so that the zone holds for the whole test and is put back however the test
  // ends.
  testing::ScopedTimeZone tz;
  // Central European time: +01:00 in winter, +02:00 in summer.
  if (!tz.set("CET-1CEST,M3.5.0,M10.5.0/3"))
    GTEST_SKIP() << "this process cannot choose its time zone";
  // An offset is subtracted to reach UTC: 18:00 at -05:30 lies 19800 seconds after 18:00Z, hence
  // 1717198200. Digits beyond nanoseconds are cut, not rounded, and second 60 becomes the first
  // second of the next minute. The parts of an age add up, so 1d12h is 36 hours.
  const struct {
    std::string text;
    When want;
  } cases[] = {
      // a date is local midnight
      {"2024-01-15", fixed(1705273200)},  // 2024-01-14T23:00:00Z
      {"2024-07-15", fixed(1720994400)},  // 2024-07-14T22:00:00Z
      {"1970-01-01", fixed(-3600)},
      {"2024-02-29", fixed(1709161200)},
      // RFC 3339 with a zone
      {"2024-05-31T18:00:00Z", fixed(1717178400)},
      {"2024-05-31t18:00:00z", fixed(1717178400)},
      {"2024-05-31 18:00:00Z", fixed(1717178400)},
      {"2024-05-31T18:00:00+02:00", fixed(1717171200)},
      {"2024-05-31T18:00:00-05:30", fixed(1717198200)},
      {"2024-05-31T18:00:00.5Z", fixed(1717178400, 500000000)},
      {"2024-05-31T18:00:00.123456789123Z", fixed(1717178400, 123456789)},
      {"2016-12-31T23:59:60Z", fixed(1483228800)},  // a leap second
      {"0000-01-01T00:00:00Z", fixed(-62167219200)},
      {"9999-12-31T23:59:59Z", fixed(253402300799)},
      // without a zone the time is local; the seconds may be left out
      {"2024-05-31T18:00:00", fixed(1717171200)},
      {"2024-05-31T18:00", fixed(1717171200)},
      {"2024-01-31T18:00", fixed(1706720400)},
      // ages
      {"30d", age(30 * 86400)},
      {"12h", age(12 * 3600)},
      {"90m", age(90 * 60)},
      {"45s", age(45)},
      {"2w", age(14 * 86400)},
      {"1d12h", age(36 * 3600)},
      {"0s", age(0)},
      {"9223372036854775807s", age(kMax)},
  };
  for (const auto& c : cases) {
    When got;
    ASSERT_FALSE(parseWhen(c.text, got)) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
  }
}

// Text of the wrong shape is told apart from a well-formed date or time that does not exist, and
// from an age that does not fit. 106751991167300 days is the most that fits in int64_t seconds, so
// one day more overflows in the multiplication, while 9223372036854775807s1s overflows only when
// its parts are added.
TEST(ParseWhen, RefusedForms) {
  const std::string syntax =
      "expected a date (2024-05-31), an RFC 3339 time or an age (30d, 12h, 90m)";
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", syntax},
      {"yesterday", syntax},
      {"30", syntax},
      {"30D", syntax},
      {"30 d", syntax},
      {"d", syntax},
      {"1y", syntax},
      {"-30d", syntax},
      {"24-05-31", syntax},
      {"2024-5-31", syntax},
      {"2024/05/31", syntax},
      {"2024-05-31T", syntax},
      {"2024-05-31T18", syntax},
      {"2024-05-31T18:00:00.Z", syntax},
      {"2024-05-31T18:00:00+0200", syntax},
      {"2024-05-31T18:00:00 +02:00", syntax},
      {"2024-05-31T18:00:00ZZ", syntax},
      {"2024-05-31x", syntax},
      {"2024-02-30", "no such date"},
      {"2023-02-29", "no such date"},
      {"2024-13-01", "no such date"},
      {"2024-00-10", "no such date"},
      {"2024-05-31T24:00:00Z", "no such time"},
      {"2024-05-31T18:60:00Z", "no such time"},
      {"2024-05-31T18:00:61Z", "no such time"},
      {"2024-05-31T18:00:00+24:00", "no such time"},
      {"9223372036854775808s", "value out of range"},
      {"106751991167301d", "value out of range"},
      {"9223372036854775807s1s", "value out of range"},
  };
  for (const auto& c : cases) {
    // Any value not at its default would do; it must come back untouched when the text is refused.
    When got = age(7);
    EXPECT_EQ(parseWhen(c.text, got).message(), c.message) << c.text;
    EXPECT_EQ(got, age(7)) << "changed on failure: " << c.text;
  }
}

// Only whole seconds are subtracted, so the 250 ns of the scan's start are kept. A fixed time
// ignores the start altogether. In the last case the exact result would lie 9 seconds below
// INT64_MIN, so it is held at that limit.
TEST(ParseWhen, AgesCountBackFromTheStartOfTheScan) {
  const FileTime now = FileTime::fromUnix(1717178400, 250);
  EXPECT_EQ(age(90 * 60).at(now), FileTime::fromUnix(1717178400 - 5400, 250));
  EXPECT_EQ(fixed(5, 6).at(now), FileTime::fromUnix(5, 6));
  // An age reaching before the earliest representable time stops there.
  EXPECT_EQ(age(kMax).at(FileTime::fromUnix(-10, 0)), FileTime::fromUnix(INT64_MIN, 0));
}

TEST(FileTimeOrder, ZeroTimeFirstThenSecondsThenNanoseconds) {
  // The zero time comes first even against a time before 1970.
  const FileTime zero;
  // b and c share their second, so only the nanoseconds can order them.
  const FileTime a = FileTime::fromUnix(-5, 0), b = FileTime::fromUnix(0, 1),
                 c = FileTime::fromUnix(0, 2);
  EXPECT_TRUE(before(zero, a));
  EXPECT_TRUE(before(a, b));
  EXPECT_TRUE(before(b, c));
  EXPECT_FALSE(before(c, b));
  // The order is strict, as sorting needs: equal times are not before each other, and that
  // includes two zero times.
  EXPECT_FALSE(before(b, b));
  EXPECT_FALSE(before(zero, zero));
}

}  // namespace
}  // namespace sizemole::text
