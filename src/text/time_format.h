// RFC 3339 text of file times in the machine's local time zone.
#pragma once

#include <string>

#include "scan/result.h"
#include "util/error.h"

namespace sizemole::text {

// Appends t as RFC 3339 in local time: 2025-03-02T18:04:11.5287311+01:00,
// the fraction without trailing zeros (none when zero), "Z" for a zero
// offset. The zero time is 0001-01-01T00:00:00Z. Fails, appending nothing,
// when the local year lies outside 0 to 9999; the message shows the time
// ("time 10000-01-01T00:00:00Z: year outside of range [0,9999]").
Error appendRfc3339(std::string& out, const FileTime& t);

}  // namespace sizemole::text
