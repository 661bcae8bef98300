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
};

}  // namespace sizemole
