// Tests of the log line's time stamp, in local time.
#include <gtest/gtest.h>

#include "support/time_zone.h"
#include "text/time_format.h"

namespace sizemole::text {
namespace {

TEST(LogTime, LocalDateAndTime) {
  sizemole::testing::ScopedTimeZone zone;
  if (!zone.set("UTC0")) GTEST_SKIP() << "this process cannot choose its time zone";
  EXPECT_EQ(formatLogTime(0), "1970/01/01 00:00:00");
  EXPECT_EQ(formatLogTime(1738314307), "2025/01/31 09:05:07");
  if (zone.set("CET-1CEST,M3.5.0,M10.5.0/3")) {
    EXPECT_EQ(formatLogTime(1738314307), "2025/01/31 10:05:07");
    EXPECT_EQ(formatLogTime(1751360400), "2025/07/01 11:00:00");  // summer time
  }
  ASSERT_TRUE(zone.set("EST5"));
  EXPECT_EQ(formatLogTime(0), "1969/12/31 19:00:00");
}

}  // namespace
}  // namespace sizemole::text
