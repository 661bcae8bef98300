// Tests of the JSON string and number forms and of the RFC 3339 file times.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include "support/time_zone.h"
#include "text/json.h"
#include "text/time_format.h"

namespace sizemole::text {
namespace {

// Checks the JSON output forms: escaped strings, numbers and RFC 3339 file times. Strings and
// times are appended to a buffer the caller owns, so several tests start with text in it and check
// that it survives. The time tests depend on the process's zone, which the LocalTime fixture sets
// and puts back; where no zone can be chosen, the cases that need one are passed over.
std::string jsonString(std::string_view s) {
  std::string out;
  appendJsonString(out, s);
  return out;
}

// Control bytes below 0x20 are escaped, with the short form where JSON has one, while 0x7f and
// U+0085 pass through as they are. Literals are split after some hex escapes because an escape
// takes in every hex digit that follows: "\xff" and "b" in one piece would read as \xffb.
TEST(JsonString, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"D:\\data\\x.txt", R"("D:\\data\\x.txt")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<script>&amp;</script>", R"("<script>&amp;</script>")"},
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9",
       R"("a\u2028b\u2029")"},
      {"\xc3\xa4\xe6\x97\xa5\xf0\x9f\x98\x80\xc2\x85",
       "\"\xc3\xa4\xe6\x97\xa5\xf0\x9f\x98\x80\xc2\x85\""},
      // Each byte that is not valid UTF-8 becomes one U+FFFD.
      {"a\xff"
       "b",
       "\"a\xef\xbf\xbd"
       "b\""},
      {"a\xe2\x82"
       "b",
       "\"a\xef\xbf\xbd\xef\xbf\xbd"
       "b\""},
      {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"x\xc3", "\"x\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) EXPECT_EQ(jsonString(c.in), c.want) << ::testing::PrintToString(c.in);
}

// The second call must add to the first one's output, each value bringing its own quotes.
TEST(JsonString, Appends) {
  std::string out = "[";
  appendJsonString(out, "a");
  out += ',';
  appendJsonString(out, "b\n");
  EXPECT_EQ(out, R"(["a","b\n")");
}

// Plain decimals are used from 1e-6 up to but not including 1e21, and an exponent outside that
// range. The exponent is not padded (9.99e-7, not 9.99e-07) and has a plus sign when positive.
TEST(JsonNumber, Table) {
  struct Case {
    double in;
    std::string want;
  } cases[] = {
      {0, "0"},
      {2, "2"},
      {-2.5, "-2.5"},
      {0.1, "0.1"},
      {1.234567891, "1.234567891"},
      {0.000045678, "0.000045678"},
      {1e-6, "0.000001"},
      {9.99e-7, "9.99e-7"},
      {1.23456789e-7, "1.23456789e-7"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
      {123456789012345.5, "123456789012345.5"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatJsonNumber(c.in), c.want) << c.want;
}

// Tests of local time that set their own time zone.
class LocalTime : public ::testing::Test {
 protected:
  // A false result means the zone is unchanged, so the caller must skip any expectation tied to
  // `tz`.
  bool zone(const char* tz) { return zone_.set(tz); }
  // Formats in whatever zone the process has now, so zone() must come first. An error fails the
  // test but does not stop it.
  static std::string rfc3339(int64_t sec, int32_t nsec) {
    std::string out;
    Error err = appendRfc3339(out, FileTime::fromUnix(sec, nsec));
    EXPECT_FALSE(err) << err.message();
    return out;
  }

 private:
  // GoogleTest makes a new fixture object for each test, so the previous zone is back before the
  // next one starts.
  sizemole::testing::ScopedTimeZone zone_;
};

// POSIX counts offsets westward, so -1 is an hour ahead of UTC. Summer time runs from the last
// Sunday of March to the last Sunday of October.
constexpr const char* kCET = "CET-1CEST,M3.5.0,M10.5.0/3";

TEST_F(LocalTime, Rfc3339InSeveralZones) {
  // The fraction loses its trailing zeros (528731100 ns becomes .5287311) and vanishes at 0. The
  // sign of an offset covers its minutes too: NST3:30 is written -03:30.
  struct Case {
    const char* tz;
    int64_t sec;
    int32_t nsec;
    const char* want;
  } cases[] = {
      {"UTC0", 0, 0, "1970-01-01T00:00:00Z"},
      {"UTC0", -1, 0, "1969-12-31T23:59:59Z"},
      {"UTC0", 951782400, 0, "2000-02-29T00:00:00Z"},
      {"UTC0", 1740935051, 500000000, "2025-03-02T17:04:11.5Z"},
      {"UTC0", 1740935051, 1, "2025-03-02T17:04:11.000000001Z"},
      {"UTC0", 1740935051, 999999999, "2025-03-02T17:04:11.999999999Z"},
      {kCET, 1740935051, 528731100, "2025-03-02T18:04:11.5287311+01:00"},
      {kCET, 1721459700, 0, "2024-07-20T09:15:00+02:00"},
      {kCET, 1735689599, 0, "2025-01-01T00:59:59+01:00"},  // the local date is a year ahead
      {"EST5EDT,M3.2.0,M11.1.0", 1740935051, 0, "2025-03-02T12:04:11-05:00"},
      {"EST5EDT,M3.2.0,M11.1.0", 1721459700, 0, "2024-07-20T03:15:00-04:00"},
      {"IST-5:30", 1740935051, 0, "2025-03-02T22:34:11+05:30"},
      {"NST3:30", 1740935051, 0, "2025-03-02T13:34:11-03:30"},
      {"UTC0", 253402300799, 999999999, "9999-12-31T23:59:59.999999999Z"},
      {"UTC0", -62167219200, 0, "0000-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    if (!zone(c.tz)) continue;
    EXPECT_EQ(rfc3339(c.sec, c.nsec), c.want) << c.tz << " " << c.sec;
  }
}

// A default FileTime is not the Unix epoch but a value of its own, printed as year 1 in UTC;
// shifting it by the zone would give a different text for each one.
TEST_F(LocalTime, ZeroTimeIgnoresTheZone) {
  for (const char* tz : {"UTC0", kCET, "EST5EDT,M3.2.0,M11.1.0"}) {
    if (!zone(tz)) continue;
    std::string out = "x";
    EXPECT_FALSE(appendRfc3339(out, FileTime{}));
    EXPECT_EQ(out, "x0001-01-01T00:00:00Z");
  }
}

// The year is judged on the local calendar. 253402299000 is 1800 seconds before the end of 9999 in
// UTC, and the added hour takes it to 00:30 in year 10000.
TEST_F(LocalTime, YearOutsideRangeFailsAndAppendsNothing) {
  struct Case {
    const char* tz;
    int64_t sec;
    const char* message;
  } cases[] = {
      {"UTC0", 253402300800, "time 10000-01-01T00:00:00Z: year outside of range [0,9999]"},
      // Still 9999 in UTC, but already 10000 on the local calendar.
      {kCET, 253402299000, "time 10000-01-01T00:30:00+01:00: year outside of range [0,9999]"},
      {"UTC0", -62167219201, "time -0001-12-31T23:59:59Z: year outside of range [0,9999]"},
  };
  for (const Case& c : cases) {
    if (!zone(c.tz)) continue;
    // The text already there shows that a failed call leaves no half-written time behind.
    std::string out = "x";
    Error err = appendRfc3339(out, FileTime::fromUnix(c.sec, 0));
    EXPECT_EQ(err.message(), c.message);
    EXPECT_EQ(out, "x");
  }
}

TEST_F(LocalTime, ExtremeTimesFailWithoutOverflow) {
  // Any zone shows it; a Windows process keeps the system's.
  zone("IST-5:30");
  // This zone is 19800 seconds ahead, and adding that to the largest int64_t would overflow.
  for (int64_t sec : {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
    std::string out;
    Error err = appendRfc3339(out, FileTime::fromUnix(sec, 999999999));
    ASSERT_TRUE(err);
    // With a start position of 0, rfind can match only at the front, so this tests the prefix.
    EXPECT_EQ(err.message().rfind("time ", 0), 0u) << err.message();
    EXPECT_NE(err.message().find(": year outside of range [0,9999]"), std::string::npos);
    EXPECT_EQ(out, "");
  }
}

}  // namespace
}  // namespace sizemole::text
