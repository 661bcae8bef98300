// Tests of sizes as a user types them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "text/size_parse.h"

namespace sizemole::text {
namespace {

// Checks how a typed size becomes a count of bytes, and which texts are refused with which
// message. Units are powers of 1024 in either case, and a fraction is cut down to whole bytes:
// 1.0001K is 1024.1024 bytes and gives 1024. Each case starts from a known value in the output, so
// a call that forgets to store a result, or stores one on failure, shows up.
TEST(ParseSize, ValidForms) {
  const struct {
    std::string text;
    int64_t want;
  } cases[] = {
      {"0", 0},
      {"1", 1},
      {"4096", 4096},
      {"512B", 512},
      {"1K", 1024},
      {"1k", 1024},
      {"100M", 104857600},
      {"100MB", 104857600},
      {"100MiB", 104857600},
      {"100mib", 104857600},
      {"2G", 2147483648},
      {"1T", 1099511627776},
      {"1P", 1125899906842624},
      {"1.5K", 1536},
      {"1.5G", 1610612736},
      {"0.5M", 524288},
      {"1.0001K", 1024},  // a fraction of a byte is dropped
      {"0.0000000000000000000001P", 0},
      {"9223372036854775807", INT64_MAX},
      {"8191.9999999999999999P", INT64_MAX},  // rounded down to the last byte that fits
      {"007", 7},
  };
  for (const auto& c : cases) {
    int64_t got = -1;
    ASSERT_FALSE(parseSize(c.text, got)) << c.text;
    EXPECT_EQ(got, c.want) << c.text;
  }
}

// Malformed text and numbers too large get different messages. 8192P is exactly 2^63, one more
// than int64_t holds, so it is well formed but out of range.
TEST(ParseSize, RefusedForms) {
  const std::string syntax = "expected bytes with an optional K, M, G, T or P, as in 100M or 1.5G";
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"", syntax},
      {"M", syntax},
      {".5M", syntax},
      {"1.M", syntax},
      {"1.5", syntax},  // a fraction of a byte with no unit
      {"-1", syntax},
      {"+1", syntax},
      {" 1", syntax},
      {"1 ", syntax},
      {"1 M", syntax},
      {"1E", syntax},
      {"1KK", syntax},
      {"1Mi", syntax},
      {"1bit", syntax},
      {"0x10", syntax},
      {"1,000", syntax},
      {"9223372036854775808", "value out of range"},
      {"8192P", "value out of range"},
      {"99999999999999999999999999999999", "value out of range"},
  };
  for (const auto& c : cases) {
    // A value that no parse here could yield by accident; it must survive the refusal.
    int64_t got = 42;
    EXPECT_EQ(parseSize(c.text, got).message(), c.message) << c.text;
    EXPECT_EQ(got, 42) << "changed on failure: " << c.text;
  }
}

}  // namespace
}  // namespace sizemole::text
