// Local times as text: RFC 3339 for file times, the log line's time stamp.
#pragma once

#include <cstdint>
#include <string>

#include "util/error.h"
#include "util/file_time.h"

namespace sizemole::text {

// Appends t as RFC 3339 in local time: 2025-03-02T18:04:11.5287311+01:00,
// the fraction without trailing zeros (none when zero), "Z" for a zero
// offset. The zero time is 0001-01-01T00:00:00Z. Fails, appending nothing,
// when the local year lies outside 0 to 9999; the message shows the time
// ("time 10000-01-01T00:00:00Z: year outside of range [0,9999]").
Error appendRfc3339(std::string& out, const FileTime& t);

// The local date and time of `sec` (seconds since 1970) as a log line starts:
// "2025/01/31 09:05:07".
std::string formatLogTime(int64_t sec);

}  // namespace sizemole::text
