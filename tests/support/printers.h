// Readable test failure output for the walker's records.
#pragma once

#include <ostream>

#include "scan/result.h"

namespace sizemole {

inline void PrintTo(const Stats& s, std::ostream* os) {
  *os << "{dirs " << s.Dirs << ", files " << s.Files << ", bytes " << s.Bytes << ", errors "
      << s.Errors << ", skipped " << s.Skipped << "}";
}

}  // namespace sizemole
