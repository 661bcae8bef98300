// Moments as a user types them: a date, an RFC 3339 time or an age.
#include "text/time_parse.h"

#include <chrono>
#include <limits>

#include "platform/system.h"

namespace sizemole::text {
namespace {

// Turns typed text into a When and resolves it to a moment. parseWhen looks for a hyphen: without
// one, parseAge adds the units up to seconds, which When::at later subtracts from the time it is
// given. With one, the fields are read left to right through a shared position, checked, and
// turned into a day count and then a UTC second. The result is built aside and assigned last, so a
// failure leaves the caller's value alone.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads exactly `n` digits at `pos` and moves past them.
bool digits(std::string_view s, size_t& pos, size_t n, int& out) {
  // Needs pos <= s.size(), or the unsigned subtraction would wrap.
  if (s.size() - pos < n) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (!isDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

bool leapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be 1 to 12, since it indexes the table.
  return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01 to a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so a leap day falls at its end: January and February belong to
  // the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 1970-01-01, era is 4, yoe 369, doy 306 and doe 135080, so the sum is 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

int64_t offsetAt(int64_t sec) {
  int64_t offset = 0;
  // Where the offset can't be had, local time counts as UTC.
  return localUtcOffset(sec, offset) ? offset : 0;
}

// The UTC second at which the local clock reads `local`. A reading that
// happens twice (clocks going back) gives one of the two; one that never
// happens (clocks going forward) gives the moment the offset of the later
// side puts it at.
int64_t fromLocal(int64_t local) {
  // The offset depends on the UTC second being sought, so the local reading first stands in for
  // it; the second look-up corrects the guess near a clock change.
  const int64_t guess = local - offsetAt(local);
  return local - offsetAt(guess);
}

enum class AgeStatus { ok, syntax, range };

// Weeks, days, hours, minutes and seconds, added up: "1d12h".
AgeStatus parseAge(std::string_view s, int64_t& seconds) {
  int64_t total = 0;
  size_t i = 0;
  while (i < s.size()) {
    int64_t n = 0;
    const size_t start = i;
    for (; i < s.size() && isDigit(s[i]); ++i) {
      // Tested before the multiplication, because signed overflow is undefined.
      if (n > (kMax - (s[i] - '0')) / 10) return AgeStatus::range;
      n = n * 10 + (s[i] - '0');
    }
    // Refuses a unit without a number ("h") and a number without a unit ("30").
    if (i == start || i == s.size()) return AgeStatus::syntax;
    int64_t unit;
    switch (s[i++]) {
      case 'w':
        unit = 7 * 86400;
        break;
      case 'd':
        unit = 86400;
        break;
      case 'h':
        unit = 3600;
        break;
      case 'm':
        unit = 60;
        break;
      case 's':
        unit = 1;
        break;
      default:
        return AgeStatus::syntax;
    }
    // The first test keeps n * unit in range for the second.
    if (n > kMax / unit || total > kMax - n * unit) return AgeStatus::range;
    total += n * unit;
  }
  if (s.empty()) return AgeStatus::syntax;
  seconds = total;
  return AgeStatus::ok;
}

}  // namespace

FileTime wallClockNow() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Rounds down, not towards zero, so the nanoseconds stay non-negative before 1970 too.
  const auto sec = std::chrono::floor<std::chrono::seconds>(since);
  return FileTime::fromUnix(
      sec.count(), static_cast<int32_t>(
                       std::chrono::duration_cast<std::chrono::nanoseconds>(since - sec).count()));
}

FileTime When::at(const FileTime& now) const {
  if (!isAge) return time;
  // Ages from parseAge are never negative, so this sum can't overflow, while the subtraction below
  // could.
  if (now.sec < kMin + ageSeconds) return FileTime::fromUnix(kMin, 0);
  return FileTime::fromUnix(now.sec - ageSeconds, now.nsec);
}

Error parseWhen(std::string_view s, When& out) {
  static const Error syntax(
      "expected a date (2024-05-31), an RFC 3339 time or an age (30d, 12h, 90m)");
  static const Error noDate("no such date");
  static const Error noTime("no such time");

  // Every date has a hyphen; no age has one.
  if (s.find('-') == std::string_view::npos) {
    When w;
    w.isAge = true;
    switch (parseAge(s, w.ageSeconds)) {
      case AgeStatus::ok:
        out = w;
        return {};
      case AgeStatus::syntax:
        return syntax;
      case AgeStatus::range:
        return Error("value out of range");
    }
  }

  size_t pos = 0;
  int year, month, day;
  if (!digits(s, pos, 4, year) || !expect(s, pos, '-') || !digits(s, pos, 2, month) ||
      !expect(s, pos, '-') || !digits(s, pos, 2, day))
    return syntax;
  if (pos < s.size() && s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ') return syntax;
  // The month is tested first because daysInMonth relies on it.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return noDate;
  const int64_t days =
      daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));

  int hour = 0, minute = 0, second = 0;
  int32_t nanos = 0;
  bool local = true;
  int64_t offset = 0;
  if (pos < s.size()) {
    ++pos;
    if (!digits(s, pos, 2, hour) || !expect(s, pos, ':') || !digits(s, pos, 2, minute))
      return syntax;
    if (pos < s.size() && s[pos] == ':') {
      ++pos;
      if (!digits(s, pos, 2, second)) return syntax;
      if (pos < s.size() && s[pos] == '.') {
        const size_t start = ++pos;
        // The first digit counts 100,000,000 ns, so ".25" gives 250,000,000. After nine digits the
        // scale is 0, and further digits are accepted but add nothing.
        int32_t scale = 100'000'000;
        for (; pos < s.size() && isDigit(s[pos]); ++pos) {
          nanos += (s[pos] - '0') * scale;
          scale /= 10;
        }
        if (pos == start) return syntax;
      }
    }
    if (pos < s.size()) {
      local = false;
      const char z = s[pos++];
      if (z == '+' || z == '-') {
        int oh, om;
        if (!digits(s, pos, 2, oh) || !expect(s, pos, ':') || !digits(s, pos, 2, om)) return syntax;
        if (oh > 23 || om > 59) return noTime;
        // The sign covers hours and minutes alike: -01:30 is -5400. The offset is subtracted
        // below, so 18:00+02:00 becomes 16:00 UTC.
        offset = (z == '-' ? -1 : 1) * (oh * 3600 + om * 60);
      } else if (z != 'Z' && z != 'z') {
        return syntax;
      }
    }
    if (pos != s.size()) return syntax;
    // A leap second (60) reads as the first second of the next minute.
    if (hour > 23 || minute > 59 || second > 60) return noTime;
  }

  const int64_t clock = days * 86400 + hour * 3600 + minute * 60 + second;
  When w;
  w.time = FileTime::fromUnix(local ? fromLocal(clock) : clock - offset, nanos);
  out = w;
  return {};
}

}  // namespace sizemole::text
