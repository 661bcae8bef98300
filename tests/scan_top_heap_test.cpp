// Tests of the top-N selection and the report order.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "scan/top_heap.h"

namespace sizemole {
namespace {

// Checks that a bounded heap keeps the same results a full sort would put first, and that both use
// one order: larger sizes first, ties settled by path. Results are offered one at a time and come
// out through a drain or a copy of the first few. The expected values are either written out or
// built by sorting everything offered and cutting the list at the limit.
std::vector<int64_t> sizesOf(const std::vector<Result>& rs) {
  std::vector<int64_t> out;
  for (const Result& r : rs) out.push_back(r.Size);
  return out;
}

// Paths are numbered by position, so equal sizes still make distinct results.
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

TEST(TopHeap, TiesAtTheCutoffKeepWhatComesFirstByPath) {
  // The next two offers fill the heap, which leaves "/x/first" at 100 as the cutoff that later
  // candidates must beat.
  TopHeap heap(2);
  heap.offer(Result{"/x/first", 100, {}, false});
  heap.offer(Result{"/x/big", 500, {}, false});
  EXPECT_FALSE(heap.wouldKeep(100, "/x/second"));
  EXPECT_FALSE(heap.offer(Result{"/x/second", 100, {}, false}));
  // Size decides before path: 99 loses to 100 although "/a" sorts earlier.
  EXPECT_FALSE(heap.wouldKeep(99, "/a"));
  EXPECT_TRUE(heap.wouldKeep(100, "/x/Aaa"));  // lower-cased, "/x/aaa" comes before "/x/first"
  EXPECT_TRUE(heap.wouldKeep(101, "/z"));
  EXPECT_EQ(heap.cutoff().Path, "/x/first");
  EXPECT_TRUE(heap.offer(Result{"/x/First", 100, {}, false}));  // same lower-cased, "F" < "f"
  EXPECT_EQ(heap.cutoff().Path, "/x/First");
  std::vector<Result> out = heap.drain();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].Path, "/x/big");
  EXPECT_EQ(out[1].Path, "/x/First");
}

TEST(TopHeap, KeptResultsDoNotDependOnTheOrderOfOffers) {
  std::mt19937_64 rng(3);
  const char* names[] = {"a", "B", "b", "\xc3\x84", "\xc3\xa4", "z", "Z", "m"};
  for (int round = 0; round < 50; ++round) {
    std::vector<Result> all;
    for (int i = 0; i < 40; ++i) {
      std::string path = "/d";
      for (int k = 0; k < 3; ++k) path += std::string("/") + names[rng() % std::size(names)];
      // The index keeps paths distinct even when lower-cased, so just one order is right. With 40
      // results and four sizes, at least ten share a size, and the path often decides who stays.
      all.push_back(Result{path + std::to_string(i), static_cast<int64_t>(rng() % 4), {}, false});
    }
    std::vector<Result> want = all;
    sortResults(want);
    const size_t top = 1 + rng() % 12;
    want.resize(top);
    for (int order = 0; order < 5; ++order) {
      std::shuffle(all.begin(), all.end(), rng);
      TopHeap heap(static_cast<int64_t>(top));
      // Each result is copied first, because the move would otherwise empty the paths in `all`
      // that the next shuffle reuses.
      for (Result r : all) heap.offer(std::move(r));
      std::vector<Result> got = heap.drain();
      ASSERT_EQ(got.size(), top);
      for (size_t i = 0; i < top; ++i) EXPECT_EQ(got[i].Path, want[i].Path) << i;
    }
  }
}

TEST(TopHeap, MatchesAFullSortOnRandomInput) {
  std::mt19937_64 rng(42);
  for (int round = 0; round < 50; ++round) {
    std::vector<int64_t> sizes(1 + rng() % 300);
    for (int64_t& s : sizes) s = static_cast<int64_t>(rng() % 50);
    int64_t top = 1 + static_cast<int64_t>(rng() % 40);
    std::vector<int64_t> want = sizes;
    // Sorting through reverse iterators gives descending order: {3, 1, 2} becomes {3, 2, 1}.
    std::sort(want.rbegin(), want.rend());
    // The limit can exceed the input, and a plain resize would then pad the expected sizes with
    // zeros.
    want.resize(std::min<size_t>(want.size(), top));
    EXPECT_EQ(sizesOf(offerAll(top, sizes)), want);
  }
}

TEST(TopHeap, CopyFirstGivesTheFirstInReportOrderAndLeavesTheHeapAlone) {
  std::mt19937_64 rng(7);
  TopHeap heap(60);
  std::vector<Result> offered;
  uint64_t version = heap.version();
  for (int i = 0; i < 200; ++i) {
    Result r{"/d/" + std::to_string(rng() % 1000), static_cast<int64_t>(rng() % 30), {}, false};
    // Recorded before the move below, since `want` is built from these copies.
    offered.push_back(r);
    // The version moves exactly when what is kept changes.
    const bool kept = heap.offer(std::move(r));
    EXPECT_EQ(kept, heap.version() != version) << i;
    version = heap.version();
  }
  std::vector<Result> want = offered;
  sortResults(want);
  // Covers nothing, one, part of the heap, exactly its 60 results, and more than it holds.
  for (size_t k : {size_t(0), size_t(1), size_t(25), size_t(60), size_t(100)}) {
    // The stale entry shows that the copy replaces the old contents, even for k = 0, where the
    // vector must end up empty.
    std::vector<Result> got{Result{"stale", 1, {}, false}};
    heap.copyFirst(k, got);
    ASSERT_EQ(got.size(), std::min<size_t>(k, 60)) << k;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].Path, want[i].Path) << k << " " << i;
  }
  EXPECT_EQ(heap.version(), version);
  EXPECT_EQ(heap.size(), 60u);
}

// The five results of size 5 fall between 900 and 1. "/x/A.txt" and "/x/a.txt" are equal once
// lower-cased, so their bytes decide, and "A" comes before "a".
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
