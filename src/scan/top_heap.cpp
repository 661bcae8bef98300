// The bounded top-N selection: a min-heap of results in report order.
#include "scan/top_heap.h"

#include <algorithm>
#include <utility>

#include "text/unicode.h"

namespace sizemole {

bool reportsBefore(std::string_view a, std::string_view b) {
  const int lower = text::compareLower(a, b);
  return lower != 0 ? lower < 0 : a < b;
}

TopHeap::TopHeap(int64_t limit) : limit_(static_cast<size_t>(std::max<int64_t>(limit, 1))) {
  // Reserve up front for the usual small limits; a huge limit grows on demand.
  heap_.reserve(std::min<size_t>(limit_, 4096));
}

bool TopHeap::offer(Result&& candidate) {
  if (heap_.size() < limit_) {
    heap_.push_back(std::move(candidate));
    siftUp(heap_.size() - 1);
    ++version_;
    return true;
  }
  if (!goesBefore(candidate.Size, candidate.Path, heap_.front())) return false;
  heap_.front() = std::move(candidate);
  siftDown(0, heap_.size());
  ++version_;
  return true;
}

void TopHeap::copyFirst(size_t k, std::vector<Result>& out) const {
  out.clear();
  // The chosen ones as a heap whose front is the one that would leave
  // first; in a full heap most candidates lose on their size alone.
  auto before = [](const Result* a, const Result* b) { return goesBefore(a->Size, a->Path, *b); };
  std::vector<const Result*> chosen;
  chosen.reserve(std::min(k, heap_.size()));
  for (const Result& r : heap_) {
    if (chosen.size() < k) {
      chosen.push_back(&r);
      std::push_heap(chosen.begin(), chosen.end(), before);
    } else if (k > 0 && before(&r, chosen.front())) {
      std::pop_heap(chosen.begin(), chosen.end(), before);
      chosen.back() = &r;
      std::push_heap(chosen.begin(), chosen.end(), before);
    }
  }
  std::sort_heap(chosen.begin(), chosen.end(), before);
  out.reserve(chosen.size());
  for (const Result* r : chosen) out.push_back(*r);
}

void TopHeap::siftUp(size_t i) {
  while (i > 0) {
    size_t parent = (i - 1) / 2;
    if (!leavesBefore(heap_[i], heap_[parent])) break;
    std::swap(heap_[i], heap_[parent]);
    i = parent;
  }
}

void TopHeap::siftDown(size_t i, size_t n) {
  for (;;) {
    size_t child = 2 * i + 1;
    if (child >= n) break;
    if (child + 1 < n && leavesBefore(heap_[child + 1], heap_[child])) ++child;
    if (!leavesBefore(heap_[child], heap_[i])) break;
    std::swap(heap_[i], heap_[child]);
    i = child;
  }
}

std::vector<Result> TopHeap::drain() {
  size_t n = heap_.size();
  std::vector<Result> out(n);
  while (n > 0) {
    std::swap(heap_[0], heap_[n - 1]);
    --n;
    siftDown(0, n);
    out[n] = std::move(heap_[n]);
  }
  heap_.clear();
  return out;
}

void sortResults(std::vector<Result>& results) {
  // Lower-case each path once, not once per comparison.
  std::vector<std::pair<std::string, size_t>> keys(results.size());
  for (size_t i = 0; i < results.size(); ++i) {
    text::toLowerInto(results[i].Path, keys[i].first);
    keys[i].second = i;
  }
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    const Result& ra = results[a.second];
    const Result& rb = results[b.second];
    if (ra.Size != rb.Size) return ra.Size > rb.Size;
    if (a.first != b.first) return a.first < b.first;
    return ra.Path < rb.Path;
  });
  std::vector<Result> sorted;
  sorted.reserve(results.size());
  for (auto& k : keys) sorted.push_back(std::move(results[k.second]));
  results = std::move(sorted);
}

}  // namespace sizemole
