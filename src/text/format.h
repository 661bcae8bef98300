// Text forms of sizes, counts and durations shared by the outputs.
#pragma once

#include <cstdint>
#include <string>

namespace sizemole::text {

// 1023 -> "1023 B", 1536 -> "1.5 KB": steps of 1024, one decimal.
std::string humanSize(int64_t size);
// 1234567 -> "1,234,567".
std::string formatCount(int64_t n);
// Nanoseconds rounded to the millisecond: "0s", "412ms", "2.346s", "1m23.457s".
std::string formatDuration(int64_t nanos);
// `singular` when n is exactly 1, else `plural`.
inline const char* plural(int64_t n, const char* singular, const char* plural) {
  return n == 1 ? singular : plural;
}

}  // namespace sizemole::text
