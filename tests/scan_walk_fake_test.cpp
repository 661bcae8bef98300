// Tests of the walker's rules through the in-memory file system: failures a
// real tree cannot show on demand, Windows-style entries, cancellation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "scan/walk.h"
#include "support/fake_fs.h"
#include "support/walk_support.h"

namespace sizemole {
namespace {

using testing::FakeFileSystem;
using testing::opts;

WalkOutcome walk(FakeFileSystem& fs, const WalkOptions& o) {
  CancelToken token;
  return Walk(token, o, fs);
}

TEST(WalkFake, FailuresAreCountedAndTheWalkGoesOn) {
  FakeFileSystem fs;
  fs.addDir("/r");
  fs.addFile("/r/ok", 10);
  fs.addDir("/r/gone").failOpen = true;  // removed after it was queued
  fs.addFile("/r/gone/x", 1000);
  fs.addDir("/r/halfway").failList = true;  // listing fails: nothing kept
  fs.addFile("/r/halfway/y", 1000);
  fs.addFile("/r/vanished", 500).failDetails = true;  // removed between listing and status
  fs.addDir("/r/fine");
  fs.addFile("/r/fine/z", 20);

  WalkOutcome out = walk(fs, opts({"/r"}));
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.stats, (Stats{2, 3, 30, 2, 0}));
  ASSERT_EQ(out.results.size(), 2u);  // the file without details is not offered
  EXPECT_EQ(out.results[0].Path, "/r/fine/z");

  WalkOptions dirs = opts({"/r"});
  dirs.DirSizes = true;
  out = walk(fs, dirs);
  ASSERT_EQ(out.results.size(), 2u);
  EXPECT_EQ(out.results[0].Path, "/r/fine");
  EXPECT_EQ(out.results[1].Path, "/r");
  EXPECT_EQ(out.results[1].Size, 10);
}

TEST(WalkFake, UnreadableIdentityCountsAsErrorWhenFollowing) {
  FakeFileSystem fs;
  fs.addDir("/r");
  fs.addDir("/r/noid").failIdentity = true;
  fs.addFile("/r/noid/f", 5);
  WalkOptions o = opts({"/r"});
  EXPECT_EQ(walk(fs, o).stats, (Stats{2, 1, 5, 0, 0}));
  o.FollowLinks = true;
  EXPECT_EQ(walk(fs, o).stats, (Stats{1, 0, 0, 1, 0}));
}

TEST(WalkFake, WindowsStyleEntries) {
  FakeFileSystem fs;
  fs.addDir("/r");
  fs.addDir("/r/target");
  fs.addFile("/r/target/f", 7);
  // A junction: a link, not typed as a symbolic link, not marked a directory.
  FakeFileSystem::Node& junction = fs.addLink("/r/junction", "/r");
  junction.typedSymlink = false;
  // A cloud placeholder directory: a reparse point that is no link.
  fs.addDir("/r/placeholder");
  fs.addFile("/r/placeholder/g", 3);
  // A system entry that is hidden by attribute, not by name.
  fs.addFile("/r/pagefile.sys", 100).hidden = true;

  WalkOptions o = opts({"/r"});
  EXPECT_EQ(walk(fs, o).stats, (Stats{3, 3, 110, 0, 1}));
  o.SkipHidden = true;
  EXPECT_EQ(walk(fs, o).stats, (Stats{3, 2, 10, 0, 2}));
  // Followed, the junction leads back to the root, which is not read again.
  o.FollowLinks = true;
  EXPECT_EQ(walk(fs, o).stats, (Stats{3, 2, 10, 0, 2}));
  EXPECT_EQ(fs.listings("/r"), 3);  // once per walk
}

TEST(WalkFake, DirectoryReachedTwiceIsReadOnce) {
  FakeFileSystem fs;
  fs.addDir("/r");
  fs.addDir("/r/real");
  fs.addFile("/r/real/f", 9);
  fs.addLink("/r/alias", "/r/real");
  fs.addLink("/r/real/up", "/r");
  WalkOptions o = opts({"/r"}, 15, 4);
  o.FollowLinks = true;
  for (int i = 0; i < 20; ++i) {
    WalkOutcome out = walk(fs, o);
    EXPECT_EQ(out.stats, (Stats{2, 1, 9, 0, 2}));
  }
  EXPECT_EQ(fs.listings("/r/real"), 20);
}

TEST(WalkFake, ExcludedLinkTargetUsesTheLinkName) {
  FakeFileSystem fs;
  fs.addDir("/r");
  fs.addDir("/r/store");
  fs.addFile("/r/store/f", 9);
  fs.addLink("/r/node_modules", "/r/store");
  WalkOptions o = opts({"/r"});
  o.FollowLinks = true;
  o.Excludes = {"node_modules"};
  WalkOutcome out = walk(fs, o);
  EXPECT_EQ(out.stats, (Stats{2, 1, 9, 0, 1}));
  EXPECT_EQ(out.results[0].Path, "/r/store/f");
}

TEST(WalkFake, CancellationIsPolledEvery1024Entries) {
  FakeFileSystem fs;
  fs.addDir("/r");
  for (int i = 0; i < 3000; ++i) fs.addFile("/r/f" + std::to_string(i), 1);
  fs.addDir("/r/later");  // listed last, so never queued once cancelled
  fs.addFile("/r/later/x", 1);

  for (size_t cancelAt : {size_t{5}, size_t{1024}, size_t{2047}, size_t{2048}}) {
    CancelToken token;
    fs.onNext = [&](const std::string&, size_t i) {
      if (i == cancelAt) token.cancel();
    };
    WalkOptions o = opts({"/r"}, 15, 1);
    o.DirSizes = true;
    WalkOutcome out = Walk(token, o, fs);
    int64_t polledAt = (cancelAt + 1023) / 1024 * 1024;
    EXPECT_EQ(out.stats.Files, static_cast<int64_t>(polledAt)) << cancelAt;
    EXPECT_EQ(out.stats.Dirs, 1);
    EXPECT_TRUE(out.results.empty()) << "an unfinished directory is not offered";
  }
}

TEST(WalkFake, CancelledWalkDropsQueuedDirectories) {
  FakeFileSystem fs;
  fs.addDir("/r");
  for (int d = 0; d < 50; ++d) {
    fs.addDir("/r/d" + std::to_string(d));
    fs.addFile("/r/d" + std::to_string(d) + "/f", 100 + d);
  }
  CancelToken token;
  fs.onNext = [&](const std::string& dir, size_t) {
    if (dir == "/r/d49") token.cancel();  // the first directory taken after the root
  };
  WalkOutcome out = Walk(token, opts({"/r"}, 15, 1), fs);
  EXPECT_FALSE(out.error);
  EXPECT_EQ(out.stats.Dirs, 2);
  EXPECT_EQ(out.stats.Files, 0);  // position 0 polls before the entry is taken
  EXPECT_TRUE(out.results.empty());
}

TEST(WalkFake, ProgressArrivesEveryPeriodWhileTheWalkRuns) {
  FakeFileSystem fs;
  fs.addDir("/r");
  for (int i = 0; i < 40; ++i) fs.addFile("/r/f" + std::to_string(i), i);
  fs.onNext = [](const std::string&, size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  std::atomic<int> calls{0};
  std::atomic<bool> returned{false};
  std::atomic<bool> late{false};
  std::atomic<int64_t> lastFiles{-1};
  std::atomic<bool> decreasing{false};
  WalkOptions o = opts({"/r"}, 5, 1);
  o.OnProgress = [&](Stats s) {
    if (returned) late = true;
    if (s.Files < lastFiles) decreasing = true;
    lastFiles = s.Files;
    ++calls;
  };
  auto start = std::chrono::steady_clock::now();
  WalkOutcome out = walk(fs, o);
  returned = true;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  EXPECT_GE(calls.load(), 2);  // at least 400 ms of walking
  EXPECT_LE(calls.load(), ms / 100 + 1);
  EXPECT_FALSE(late);
  EXPECT_FALSE(decreasing);
  EXPECT_EQ(out.stats.Files, 40);
}

TEST(WalkFake, SlowProgressCallbackDoesNotQueueTicks) {
  FakeFileSystem fs;
  fs.addDir("/r");
  for (int i = 0; i < 50; ++i) fs.addFile("/r/f" + std::to_string(i), i);
  fs.onNext = [](const std::string&, size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  };
  std::atomic<int> calls{0};
  WalkOptions o = opts({"/r"}, 5, 1);
  o.OnProgress = [&](Stats) {
    ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  };
  auto start = std::chrono::steady_clock::now();
  walk(fs, o);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  // About 500 ms of walking with 250 ms per report: ticks missed during a
  // report are lost, not made up for afterwards.
  EXPECT_GE(calls.load(), 1);
  EXPECT_LE(calls.load(), ms / 250 + 1);
}

// What a walk hands to OnPreview, with the time of each call.
struct Previews {
  std::mutex mu;
  std::vector<std::vector<Result>> calls;
  std::vector<std::chrono::steady_clock::time_point> at;
  std::atomic<bool> returned{false}, late{false};

  void hook(WalkOptions& o) {
    o.OnPreview = [this](std::vector<Result> top) {
      if (returned) late = true;
      std::lock_guard<std::mutex> lock(mu);
      calls.push_back(std::move(top));
      at.push_back(std::chrono::steady_clock::now());
    };
  }
};

std::vector<std::string> pathsOf(const std::vector<Result>& rs) {
  std::vector<std::string> out;
  for (const Result& r : rs) out.push_back(r.Path);
  return out;
}

TEST(WalkFake, PreviewShowsTheFirstResultsEveryHalfSecondOnlyWhenTheyChange) {
  FakeFileSystem fs;
  fs.addDir("/r");
  for (int i = 0; i < 5; ++i) fs.addFile("/r/f" + std::to_string(i), 100 + i);
  // Read after the root's files: the walk then holds still for 1.6 s, with
  // nothing new to show.
  fs.addDir("/r/hold");
  fs.addDir("/r/hold/empty");
  fs.onNext = [](const std::string& dir, size_t) {
    if (dir == "/r/hold") std::this_thread::sleep_for(std::chrono::milliseconds(1600));
  };
  Previews p;
  WalkOptions o = opts({"/r"}, 15, 1);
  p.hook(o);
  const auto start = std::chrono::steady_clock::now();
  WalkOutcome out = walk(fs, o);
  p.returned = true;
  ASSERT_EQ(out.results.size(), 5u);
  ASSERT_EQ(p.calls.size(), 1u);
  EXPECT_EQ(pathsOf(p.calls[0]),
            (std::vector<std::string>{"/r/f4", "/r/f3", "/r/f2", "/r/f1", "/r/f0"}));
  EXPECT_GE(p.at[0] - start, std::chrono::milliseconds(WalkOptions::kPreviewPeriodMs));
  EXPECT_FALSE(p.late);
}

TEST(WalkFake, PreviewHoldsTheFirstHundredInReportOrder) {
  FakeFileSystem fs;
  fs.addDir("/r");
  for (int i = 0; i < 300; ++i) fs.addFile("/r/f" + std::to_string(i), (i * 7919) % 250);
  fs.onNext = [](const std::string&, size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  Previews p;
  WalkOptions o = opts({"/r"}, 1000, 1);
  p.hook(o);
  o.OnProgress = [](Stats) {};
  WalkOutcome out = walk(fs, o);
  p.returned = true;
  ASSERT_GE(p.calls.size(), 2u);  // some 1.5 s of walking
  for (size_t i = 0; i < p.calls.size(); ++i) {
    const std::vector<Result>& top = p.calls[i];
    EXPECT_LE(top.size(), WalkOptions::kPreviewResults);
    std::vector<Result> sorted = top;
    sortResults(sorted);
    EXPECT_EQ(pathsOf(top), pathsOf(sorted)) << i;
    if (i > 0) {
      EXPECT_NE(pathsOf(top), pathsOf(p.calls[i - 1])) << i;
      // Timed from inside the callbacks, which a loaded machine may enter
      // late; unthrottled, they would come every progress tick.
      EXPECT_GE(p.at[i] - p.at[i - 1],
                std::chrono::milliseconds(WalkOptions::kPreviewPeriodMs * 4 / 5));
    }
  }
  // By the last one, well over a hundred files had been offered.
  EXPECT_EQ(p.calls.back().size(), WalkOptions::kPreviewResults);
  EXPECT_EQ(out.results.size(), 300u);
  EXPECT_FALSE(p.late);
}

TEST(WalkFake, PseudoFileSystemsAreSkippedByPathAndByDevice) {
  struct WithMounts : FakeFileSystem {
    PseudoMounts pseudoMounts(const std::vector<std::string>&) override {
      return {{"/r/proc"}, {7}};
    }
  } fs;
  fs.addDir("/r");
  fs.addDir("/r/proc").device = 7;
  fs.addFile("/r/proc/kcore", int64_t{1} << 47).device = 7;
  fs.addFile("/r/f", 1);
  fs.addLink("/r/to-proc", "/r/proc");
  fs.addLink("/r/to-kcore", "/r/proc/kcore");
  WalkOptions o = opts({"/r"});
  EXPECT_EQ(walk(fs, o).stats, (Stats{1, 1, 1, 0, 3}));
  // Followed, the links lead onto the pseudo file system's device.
  o.FollowLinks = true;
  EXPECT_EQ(walk(fs, o).stats, (Stats{1, 1, 1, 0, 3}));
  EXPECT_EQ(fs.listings("/r/proc"), 0);
}

TEST(WalkFake, DirectoriesThatTurnIntoLinksAreSkipped) {
  FakeFileSystem fs;
  fs.addDir("/r");
  fs.addDir("/r/a");
  fs.addDir("/r/a/b");
  fs.addFile("/r/a/b/in", 1);
  fs.addDir("/r/d");
  fs.addFile("/r/d/in", 1);
  fs.addFile("/r/f", 1);
  fs.addDir("/out");
  fs.addDir("/out/b");
  fs.addFile("/out/b/outside", 1000);
  fs.addFile("/out/outside", 1000);
  // With one worker, /r/d is read right after /r, then /r/a, then /r/a/b.
  // Each turns into a link to /out while its parent is still being listed:
  // /r/d itself, and for /r/a/b the directory /r/a on its path.
  fs.onNext = [&](const std::string& dir, size_t i) {
    if (dir == "/r" && i == 2) fs.turnIntoLink("/r/d", "/out");
    if (dir == "/r/a" && i == 0) fs.turnIntoLink("/r/a", "/out");
  };
  WalkOutcome out = walk(fs, opts({"/r"}, 15, 1));
  EXPECT_EQ(out.stats, (Stats{2, 1, 1, 0, 2}));
  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_EQ(out.results[0].Path, "/r/f");
  EXPECT_EQ(fs.listings("/out"), 0);
  EXPECT_EQ(fs.listings("/out/b"), 0);
}

TEST(WalkFake, ManyWorkersAgreeWithOne) {
  FakeFileSystem fs;
  fs.addDir("/r");
  int64_t total = 0;
  for (int a = 0; a < 30; ++a) {
    std::string da = "/r/a" + std::to_string(a);
    fs.addDir(da);
    for (int b = 0; b < 10; ++b) {
      std::string db = da + "/b" + std::to_string(b);
      fs.addDir(db);
      for (int f = 0; f < 8; ++f) {
        int64_t size = (a * 7919 + b * 104729 + f * 1299709) % 100003;
        fs.addFile(db + "/f" + std::to_string(f), size);
        total += size;
      }
    }
  }
  WalkOutcome one = walk(fs, opts({"/r"}, 25, 1));
  for (int workers : {2, 3, 8, 64}) {
    WalkOutcome many = walk(fs, opts({"/r"}, 25, workers));
    EXPECT_EQ(many.stats, one.stats);
    ASSERT_EQ(many.results.size(), 25u);
    for (size_t i = 0; i < 25; ++i) EXPECT_EQ(many.results[i].Path, one.results[i].Path);
  }
  EXPECT_EQ(one.stats, (Stats{331, 2400, total, 0, 0}));
}

}  // namespace
}  // namespace sizemole
