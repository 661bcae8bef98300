// Shared pieces of the walker's tests: options and readable counters.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "scan/result.h"

namespace sizemole {

inline void PrintTo(const Stats& s, std::ostream* os) {
  *os << "{dirs " << s.Dirs << ", files " << s.Files << ", bytes " << s.Bytes << ", errors "
      << s.Errors << ", skipped " << s.Skipped << "}";
}

inline void PrintTo(const ExtTotal& r, std::ostream* os) {
  *os << "{" << (r.Other ? "(other)" : "\"" + r.Ext + "\"") << " " << r.Size << " B, " << r.Files
      << " files}";
}

namespace testing {

// Walk options with everything off but the roots, the limit and the workers.
inline WalkOptions opts(std::vector<std::string> roots, int64_t top = 15, int64_t workers = 2) {
  WalkOptions o;
  o.Roots = std::move(roots);
  o.Top = top;
  o.Workers = workers;
  return o;
}

}  // namespace testing
}  // namespace sizemole
