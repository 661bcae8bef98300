// Walk: the parallel directory walker that keeps the N biggest entries.
#pragma once

#include <vector>

#include "platform/fs.h"
#include "scan/result.h"
#include "util/cancel.h"
#include "util/error.h"

namespace sizemole {

struct WalkOutcome {
  std::vector<Result> results;  // largest first
  Stats stats;
  Error error;  // a bad root or exclude pattern; nothing was read then
  // With a filter: how many entries passed it (files; in directory mode,
  // directories).
  int64_t matched = 0;
  // With ByExtension, instead of results, or with ExtensionTotals, beside
  // them: the Top extensions holding the most bytes, largest first.
  std::vector<ExtTotal> extensions;
};

// Walks every directory below opts.Roots with opts.Workers parallel readers
// and returns the opts.Top biggest files (or, with DirSizes, directories
// sized by their own direct files), largest first, with the counters.
// Cancelling the token ends the walk early with what was found so far and no
// error.
WalkOutcome Walk(const CancelToken& cancel, const WalkOptions& opts);
// The same on a given file system (tests use a fake one).
WalkOutcome Walk(const CancelToken& cancel, const WalkOptions& opts, FileSystem& fs);

}  // namespace sizemole
