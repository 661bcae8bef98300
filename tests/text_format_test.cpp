// Tests of the size, count and duration texts.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "text/format.h"

namespace sizemole::text {
namespace {

// Pins the exact texts that sizes, counts and durations are shown as, mostly through tables of
// input and wanted output. The rows sit in pairs on either side of a rounding or unit boundary,
// and the extremes of int64_t check that the arithmetic holds there. The tests share no state and
// run in any order.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
// Its magnitude is one more than kMax, so it cannot be negated within int64_t.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

struct Case {
  int64_t in;
  std::string want;
};

// One decimal is kept: 1075 is 1.0498 KB and gives 1.0, while 1076 is 1.0508 KB and gives 1.1.
// Negative values stay in plain bytes, however large.
TEST(HumanSize, Table) {
  const Case cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KB"},
      {1075, "1.0 KB"},
      {1076, "1.1 KB"},
      {1280, "1.2 KB"},  // an exact tie rounds to even
      {1536, "1.5 KB"},
      {1792, "1.8 KB"},  // an exact tie rounds to even
      {10240, "10.0 KB"},
      {1048524, "1023.9 KB"},
      {1048525, "1.0 MB"},  // would round to 1024.0 KB
      {1048576, "1.0 MB"},
      {1073741824, "1.0 GB"},
      {5368709120, "5.0 GB"},
      {48318382080, "45.0 GB"},
      {1099511627776, "1.0 TB"},
      {1234567890123, "1.1 TB"},
      {1125899906842623, "1.0 PB"},  // the guard applies up to TB
      {1125899906842624, "1.0 PB"},
      {1152921504606846976, "1024.0 PB"},
      {kMax, "8192.0 PB"},
      {-1, "-1 B"},
      {kMin, "-9223372036854775808 B"},
  };
  for (const Case& c : cases) EXPECT_EQ(humanSize(c.in), c.want) << c.in;
}

// Grouping counts digits and not the sign, so -123456 gets no comma straight after the minus.
TEST(FormatCount, Table) {
  const Case cases[] = {
      {0, "0"},
      {7, "7"},
      {999, "999"},
      {1000, "1,000"},
      {12345, "12,345"},
      {123456, "123,456"},
      {1234567, "1,234,567"},
      {kMax, "9,223,372,036,854,775,807"},
      {-1234, "-1,234"},
      {-123456, "-123,456"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatCount(c.in), c.want) << c.in;
}

// Inputs are nanoseconds. From a second up, the value is rounded to milliseconds before it is
// split into units, so 59999500000 carries over to 1m0s and never shows 60s. Trailing zeros of the
// fraction are dropped.
TEST(FormatDuration, Table) {
  const Case cases[] = {
      {0, "0s"},
      {499999, "0s"},
      {500000, "1ms"},  // half a millisecond rounds up
      {12345678, "12ms"},
      {999499999, "999ms"},
      {999500000, "1s"},
      {1000000000, "1s"},
      {1234567891, "1.235s"},
      {1500000000, "1.5s"},
      {1050000000, "1.05s"},
      {59999000000, "59.999s"},
      {59999500000, "1m0s"},
      {123004000000, "2m3.004s"},
      {3600000000000, "1h0m0s"},
      {3723500000000, "1h2m3.5s"},
      {kMax, "2562047h47m16.855s"},  // rounding up at the top does not overflow
      {-1500000000, "-1.5s"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatDuration(c.in), c.want) << c.in;
}

TEST(Plural, OnlyExactlyOneIsSingular) {
  // EXPECT_STREQ compares the characters; EXPECT_EQ would compare pointers.
  EXPECT_STREQ(plural(1, "file", "files"), "file");
  EXPECT_STREQ(plural(0, "file", "files"), "files");
  EXPECT_STREQ(plural(2, "file", "files"), "files");
  EXPECT_STREQ(plural(-1, "file", "files"), "files");
}

}  // namespace
}  // namespace sizemole::text
