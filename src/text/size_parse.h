// Sizes as a user types them: a number of bytes with an optional binary unit.
#pragma once

#include <cstdint>
#include <string_view>

#include "util/error.h"

namespace sizemole::text {

// Reads a size: digits, optionally a fraction after a point, then optionally
// one of the units K, M, G, T, P (powers of 1024, either case), which may be
// followed by B or iB; a plain B is allowed too. 100M is 104,857,600 bytes;
// 1.5K is 1,536; a fraction of a byte is rounded down, a fraction without a
// unit is refused. On failure `out` is unchanged and the error says why
// ("value out of range" beyond the signed 64-bit range).
Error parseSize(std::string_view s, int64_t& out);

}  // namespace sizemole::text
