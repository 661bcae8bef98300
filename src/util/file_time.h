// FileTime: a point in time as the file system gives it, shared by every layer.
#pragma once

#include <cstdint>

namespace sizemole {

// A point in time with nanosecond resolution: seconds and nanoseconds since
// 1970-01-01T00:00:00Z. The default value is the zero time (year 1, January
// 1, 00:00:00 UTC), which stands for "no time", as directory results carry.
// The local offset is applied when the time is printed.
struct FileTime {
  int64_t sec = 0;
  int32_t nsec = 0;  // 0 to 999,999,999
  bool set = false;  // false: the zero time

  static FileTime fromUnix(int64_t sec, int32_t nsec) { return {sec, nsec, true}; }
  bool isZero() const { return !set; }
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

}  // namespace sizemole
