// Sizes as a user types them: a number of bytes with an optional binary unit.
#include "text/size_parse.h"

#include <limits>

namespace sizemole::text {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// The power of 1024 a unit stands for, or -1 when `s` is not a unit.
int unitPower(std::string_view s) {
  static constexpr std::string_view kPrefixes = "kmgtp";
  std::string lower;
  for (char c : s) lower.push_back(lowerAscii(c));
  if (lower.empty() || lower == "b") return 0;
  const size_t p = kPrefixes.find(lower[0]);
  if (p == std::string_view::npos) return -1;
  const std::string_view rest = std::string_view(lower).substr(1);
  if (rest.empty() || rest == "b" || rest == "ib") return static_cast<int>(p) + 1;
  return -1;
}

}  // namespace

Error parseSize(std::string_view s, int64_t& out) {
  static const Error syntax("expected bytes with an optional K, M, G, T or P, as in 100M or 1.5G");
  static const Error range("value out of range");

  size_t i = 0;
  while (i < s.size() && isDigit(s[i])) ++i;
  const std::string_view whole = s.substr(0, i);
  std::string_view fraction;
  if (i < s.size() && s[i] == '.') {
    const size_t start = ++i;
    while (i < s.size() && isDigit(s[i])) ++i;
    fraction = s.substr(start, i - start);
    if (fraction.empty()) return syntax;
  }
  if (whole.empty()) return syntax;
  const int power = unitPower(s.substr(i));
  if (power < 0 || (power == 0 && !fraction.empty())) return syntax;

  using u128 = unsigned __int128;
  constexpr u128 kLimit = static_cast<u128>(std::numeric_limits<int64_t>::max());
  const u128 unit = u128{1} << (10 * power);
  u128 n = 0;
  for (char c : whole) {
    n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > kLimit) return range;
  }
  n *= unit;
  // Fraction digits past the 19th cannot change the result: 2^50 times
  // 10^-19 is below one byte.
  u128 num = 0, den = 1;
  for (size_t k = 0; k < fraction.size() && k < 19; ++k) {
    num = num * 10 + static_cast<unsigned>(fraction[k] - '0');
    den *= 10;
  }
  n += num * unit / den;
  if (n > kLimit) return range;
  out = static_cast<int64_t>(n);
  return {};
}

}  // namespace sizemole::text
