// Tests of the top-N selection and the report order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "scan/top_heap.h"

namespace sizemole {
namespace {

std::vector<int64_t> sizesOf(const std::vector<Result>& rs) {
  std::vector<int64_t> out;
  for (const Result& r : rs) out.push_back(r.Size);
  return out;
}

std::vector<Result> offerAll(int64_t top, const std::vector<int64_t>& sizes) {
  TopHeap heap(top);
  int i = 0;
  for (int64_t s : sizes) heap.offer(Result{"p" + std::to_string(i++), s, {}, false});
  return heap.drain();
}

TEST(TopHeap, KeepsTheBiggestLargestFirst) {
  EXPECT_EQ(sizesOf(offerAll(3, {5, 9, 9, 1, 7})), (std::vector<int64_t>{9, 9, 7}));
  EXPECT_EQ(sizesOf(offerAll(10, {3, 1, 2})), (std::vector<int64_t>{3, 2, 1}));
  EXPECT_TRUE(offerAll(5, {}).empty());
  // A limit below 1 keeps one.
  EXPECT_EQ(sizesOf(offerAll(0, {4, 8, 2})), (std::vector<int64_t>{8}));
}

TEST(TopHeap, EqualToSmallestIsDroppedAndFirstOfferStays) {
  TopHeap heap(2);
  heap.offer(Result{"first", 100, {}, false});
  heap.offer(Result{"big", 500, {}, false});
  EXPECT_FALSE(heap.wouldKeep(100));
  EXPECT_FALSE(heap.offer(Result{"second", 100, {}, false}));
  EXPECT_TRUE(heap.wouldKeep(101));
  std::vector<Result> out = heap.drain();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].Path, "first");

  TopHeap h2(2);
  h2.offer(Result{"a", 100, {}, false});
  h2.offer(Result{"b", 500, {}, false});
  EXPECT_TRUE(h2.offer(Result{"c", 101, {}, false}));
  EXPECT_EQ(sizesOf(h2.drain()), (std::vector<int64_t>{500, 101}));
}

TEST(TopHeap, MatchesAFullSortOnRandomInput) {
  std::mt19937_64 rng(42);
  for (int round = 0; round < 50; ++round) {
    std::vector<int64_t> sizes(1 + rng() % 300);
    for (int64_t& s : sizes) s = static_cast<int64_t>(rng() % 50);
    int64_t top = 1 + static_cast<int64_t>(rng() % 40);
    std::vector<int64_t> want = sizes;
    std::sort(want.rbegin(), want.rend());
    want.resize(std::min<size_t>(want.size(), top));
    EXPECT_EQ(sizesOf(offerAll(top, sizes)), want);
  }
}

TEST(SortResults, SizeThenLowerCasedPathThenBytes) {
  std::vector<Result> rs = {{"/x/b.txt", 5, {}, false},  {"/x/a.txt", 5, {}, false},
                            {"/x/A.txt", 5, {}, false},  {"/z/small", 1, {}, false},
                            {"/a/huge", 900, {}, false}, {"/x/Ä.txt", 5, {}, false},
                            {"/x/ä.txt", 5, {}, false}};
  sortResults(rs);
  std::vector<std::string> paths;
  for (const Result& r : rs) paths.push_back(r.Path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/a/huge", "/x/A.txt", "/x/a.txt", "/x/b.txt",
                                             "/x/Ä.txt", "/x/ä.txt", "/z/small"}));
}

}  // namespace
}  // namespace sizemole
