// Local times as text: RFC 3339 for file times, the log line's time stamp.
#include "text/time_format.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/system.h"

namespace sizemole::text {
namespace {

struct Civil {
  int64_t year;
  unsigned month, day;
};

// The proleptic Gregorian date of a day counted from 1970-01-01.
Civil civilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {int64_t(yoe) + era * 400 + (month <= 2), month, day};
}

void appendDigits(std::string& out, uint64_t v, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = char('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = n; i < width; ++i) out.push_back('0');
  while (n > 0) out.push_back(buf[--n]);
}

// The whole text, also for years RFC 3339 cannot express (a sign, or more
// than four digits), so that an error can show the time.
std::string format(const FileTime& t) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const int64_t sec = t.sec;
  int64_t nsec = std::clamp<int64_t>(t.nsec, 0, 999'999'999);  // as FileTime promises
  int64_t offset = 0;
  // Beyond the C library's range, or where the local reading would overflow,
  // the time shows in UTC.
  if (!localUtcOffset(sec, offset) || (offset > 0 && sec > kMax - offset) ||
      (offset < 0 && sec < kMin - offset))
    offset = 0;
  const int64_t local = sec + offset;
  int64_t days = local / 86400;
  int64_t secOfDay = local % 86400;
  if (secOfDay < 0) {
    secOfDay += 86400;
    days -= 1;
  }
  const Civil date = civilFromDays(days);

  std::string out;
  if (date.year < 0) out.push_back('-');
  appendDigits(out, date.year < 0 ? 0 - uint64_t(date.year) : uint64_t(date.year), 4);
  out.push_back('-');
  appendDigits(out, date.month, 2);
  out.push_back('-');
  appendDigits(out, date.day, 2);
  out.push_back('T');
  appendDigits(out, uint64_t(secOfDay / 3600), 2);
  out.push_back(':');
  appendDigits(out, uint64_t(secOfDay / 60 % 60), 2);
  out.push_back(':');
  appendDigits(out, uint64_t(secOfDay % 60), 2);
  if (nsec != 0) {
    int digits = 9;
    while (nsec % 10 == 0) {
      nsec /= 10;
      --digits;
    }
    out.push_back('.');
    appendDigits(out, uint64_t(nsec), digits);
  }
  if (offset == 0) {
    out.push_back('Z');
  } else {
    // Whole minutes; an offset with seconds (old local mean times) shows
    // only its minutes.
    int64_t minutes = offset / 60;
    out.push_back(offset < 0 ? '-' : '+');
    if (minutes < 0) minutes = -minutes;
    appendDigits(out, uint64_t(minutes / 60), 2);
    out.push_back(':');
    appendDigits(out, uint64_t(minutes % 60), 2);
  }
  return out;
}

}  // namespace

Error appendRfc3339(std::string& out, const FileTime& t) {
  if (t.isZero()) {
    out += "0001-01-01T00:00:00Z";
    return {};
  }
  std::string text = format(t);
  // Four-digit years only: anything else starts with a sign or has a fifth
  // digit before the first hyphen.
  if (text[0] == '-' || text[4] != '-')
    return Error("time " + text + ": year outside of range [0,9999]");
  out += text;
  return {};
}

std::string formatLogTime(int64_t sec) {
  // The RFC 3339 text up to the seconds, its date hyphens (not a year's
  // sign) turned into slashes.
  std::string text = format(FileTime::fromUnix(sec, 0));
  const size_t t = text.find('T');
  std::string out = text.substr(0, t);
  for (size_t i = 1; i < out.size(); ++i)
    if (out[i] == '-') out[i] = '/';
  out += ' ';
  out += text.substr(t + 1, 8);
  return out;
}

}  // namespace sizemole::text
