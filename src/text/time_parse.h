// Moments as a user types them: a date, an RFC 3339 time or an age.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.h"
#include "util/file_time.h"

namespace sizemole::text {

// A moment given on the command line: a fixed time, or an age, which stands
// for the moment that many seconds before the scan starts.
struct When {
  FileTime time;  // the fixed time, when not an age
  int64_t ageSeconds = 0;
  bool isAge = false;

  // The moment for a scan that starts at `now`; an age reaching before the
  // earliest representable time gives that time.
  FileTime at(const FileTime& now) const;
  friend bool operator==(const When&, const When&) = default;
};

// The moment now by the system's clock, which ages count back from.
FileTime wallClockNow();

// Reads one of:
//   2024-05-31                     local midnight at the start of that day
//   2024-05-31T18:00:00+02:00      RFC 3339: a T (or t or a blank), seconds
//                                  with an optional fraction, Z or an offset;
//                                  without an offset the time is local, and
//                                  the seconds may be left out
//   30d, 12h, 90m, 1w, 45s, 1d12h  an age: whole numbers of weeks, days,
//                                  hours, minutes and seconds, added up
// On failure `out` is unchanged and the error says why.
Error parseWhen(std::string_view s, When& out);

// Orders two file times; the zero time comes before every other.
inline bool before(const FileTime& a, const FileTime& b) {
  if (a.set != b.set) return !a.set;
  return a.sec < b.sec || (a.sec == b.sec && a.nsec < b.nsec);
}

}  // namespace sizemole::text
