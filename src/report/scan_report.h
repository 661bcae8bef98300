// The outcome of one command-line scan, as the writers receive it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scan/result.h"

namespace sizemole {

struct ScanReport {
  std::vector<std::string> roots;  // as the user typed them
  std::vector<Result> results;     // in report order
  Stats stats;
  int64_t elapsed = 0;  // nanoseconds of the walk
  int64_t workers = 0;

  // Totals by extension, largest first, reported instead of `results`.
  bool byExtension = false;
  std::vector<ExtTotal> extensions;
  // Sizes, `stats.Bytes` included, are space on disk, not listed sizes.
  bool allocated = false;
  // A filter chose what was reported; `matched` entries passed it.
  bool filtered = false;
  int64_t matched = 0;
};

}  // namespace sizemole
