// The bounded top-N selection: a min-heap of results in report order.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "scan/result.h"

namespace sizemole {

// Whether path a comes before path b in the report order of equal sizes:
// by the lower-cased paths, then by the paths as they are (both bytewise).
bool reportsBefore(std::string_view a, std::string_view b);

// Keeps the `limit` results that come first in the report order of all
// offered so far: the biggest, and among equal sizes at the cut-off those
// that come first by path, so the kept set does not depend on the order of
// the offers. Position 0 holds the cut-off, the kept result that would go
// first. Not synchronised: the walker serialises offers under its lock.
class TopHeap {
 public:
  explicit TopHeap(int64_t limit);

  // Whether a candidate would be kept.
  bool wouldKeep(int64_t size, std::string_view path) const {
    return heap_.size() < limit_ || goesBefore(size, path, heap_.front());
  }
  // Retains or drops the candidate. Returns whether it was kept. Moves from
  // `candidate` only when it is kept.
  bool offer(Result&& candidate);
  bool full() const { return heap_.size() >= limit_; }
  // The cut-off: the smallest kept size, and of those the last in report
  // order. Only meaningful when not empty.
  const Result& cutoff() const { return heap_.front(); }
  size_t size() const { return heap_.size(); }
  // Raised by every offer that changed what is kept.
  uint64_t version() const { return version_; }
  // Copies the first `k` kept results in report order into `out`, leaving
  // the heap as it is.
  void copyFirst(size_t k, std::vector<Result>& out) const;

  // Empties the heap and returns the kept results in report order.
  std::vector<Result> drain();

 private:
  // Whether a result of this size and path comes before `kept` in report order.
  static bool goesBefore(int64_t size, std::string_view path, const Result& kept) {
    return size != kept.Size ? size > kept.Size : reportsBefore(path, kept.Path);
  }
  // Whether a goes out before b: it comes later in report order.
  static bool leavesBefore(const Result& a, const Result& b) {
    return goesBefore(b.Size, b.Path, a);
  }
  void siftUp(size_t i);
  void siftDown(size_t i, size_t n);

  size_t limit_;
  std::vector<Result> heap_;
  uint64_t version_ = 0;
};

}  // namespace sizemole
