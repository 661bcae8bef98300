// Text forms of sizes, counts and durations shared by the outputs.
#include "text/format.h"

#include <charconv>

namespace sizemole::text {

std::string humanSize(int64_t size) {
  if (size < 1024) return std::to_string(size) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  constexpr double kStep = 0.0009765625;  // 2^-10: each step divides by 1024 exactly
  double d = double(size);
  int i = -1;
  while (d >= 1024 && i < 4) {
    d *= kStep;
    ++i;
  }
  // A value that one decimal would round up to 1024.0 shows as 1.0 of the
  // next unit instead; PB has no next unit.
  if (d >= 1023.95 && i < 4) {
    d *= kStep;
    ++i;
  }
  // to_chars with a precision is correctly rounded (ties to even) and ignores
  // the locale.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 1);
  (void)ec;  // the largest value, 8192.0, fits many times over
  std::string out(buf, end);
  out += ' ';
  out += kUnits[i];
  return out;
}

std::string formatCount(int64_t n) {
  const std::string digits = std::to_string(n);
  const size_t sign = n < 0 ? 1 : 0;
  const size_t len = digits.size() - sign;
  if (len <= 3) return digits;
  std::string out(digits, 0, sign);
  out.reserve(digits.size() + len / 3);
  size_t head = len % 3;
  out.append(digits, sign, head);
  for (size_t i = sign + head; i < digits.size(); i += 3) {
    if (out.size() > sign) out += ',';
    out.append(digits, i, 3);
  }
  return out;
}

std::string formatDuration(int64_t nanos) {
  constexpr uint64_t kMilli = 1'000'000;
  // Work on the magnitude in unsigned arithmetic: rounding the largest
  // values up cannot overflow there.
  const bool negative = nanos < 0;
  uint64_t d = negative ? 0 - uint64_t(nanos) : uint64_t(nanos);
  const uint64_t r = d % kMilli;
  d = d - r + (2 * r < kMilli ? 0 : kMilli);
  if (d == 0) return "0s";

  std::string out = negative ? "-" : "";
  uint64_t ms = d / kMilli;
  if (ms < 1000) return out + std::to_string(ms) + "ms";
  const uint64_t hours = ms / 3'600'000;
  const uint64_t minutes = ms / 60'000 % 60;
  const uint64_t seconds = ms / 1000 % 60;
  uint64_t frac = ms % 1000;
  if (hours > 0) out += std::to_string(hours) + "h";
  if (hours > 0 || minutes > 0) out += std::to_string(minutes) + "m";
  out += std::to_string(seconds);
  if (frac != 0) {
    int digits = 3;
    while (frac % 10 == 0) {
      frac /= 10;
      --digits;
    }
    std::string f = std::to_string(frac);
    out += '.';
    out.append(size_t(digits) - f.size(), '0');
    out += f;
  }
  out += 's';
  return out;
}

}  // namespace sizemole::text
