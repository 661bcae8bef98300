// The bounded top-N selection: a min-heap of results ordered by size.
#pragma once

#include <cstdint>
#include <vector>

#include "scan/result.h"

namespace sizemole {

// Keeps the `limit` biggest results offered so far. Position 0 holds the
// smallest kept size; equal sizes are not ordered against each other, and a
// candidate equal to the smallest kept size is dropped, so among equal sizes
// the one offered first stays. Not synchronised: the walker serialises
// offers under its lock.
class TopHeap {
 public:
  explicit TopHeap(int64_t limit);

  // Whether a candidate of this size would be kept.
  bool wouldKeep(int64_t size) const {
    return heap_.size() < limit_ || heap_.front().Size < size;
  }
  // Retains or drops the candidate. Returns whether it was kept. Moves from
  // `candidate` only when it is kept.
  bool offer(Result&& candidate);
  bool full() const { return heap_.size() >= limit_; }
  // The smallest kept size; only meaningful when not empty.
  int64_t smallest() const { return heap_.front().Size; }
  size_t size() const { return heap_.size(); }

  // Empties the heap and returns the kept results, largest first.
  std::vector<Result> drain();

 private:
  void siftUp(size_t i);
  void siftDown(size_t i, size_t n);

  size_t limit_;
  std::vector<Result> heap_;
};

}  // namespace sizemole
