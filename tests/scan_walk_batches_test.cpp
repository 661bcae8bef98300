// Tests of the walker's batches through the in-memory file system: wide
// directories read and taken batch by batch, shared among workers, and read
// ahead by helper threads in the asynchronous mode.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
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

std::vector<std::pair<std::string, int64_t>> listed(const WalkOutcome& out) {
  std::vector<std::pair<std::string, int64_t>> v;
  for (const Result& r : out.results) v.emplace_back(r.Path, r.Size);
  return v;
}

const char* modeName(IoMode m) {
  return m == IoMode::Asynchronous ? "asynchronous" : m == IoMode::Adaptive ? "adaptive" : "sync";
}

// /r/wide holds `n` files of sizes that tie in groups, with a subdirectory
// every 1,000 entries (each with one file); /r holds a few more.
void wideTree(FakeFileSystem& fs, int n) {
  fs.addDir("/r");
  fs.addDir("/r/wide");
  for (int i = 0; i < n; ++i) {
    const std::string name = "/r/wide/f" + std::to_string(i);
    if (i % 1000 == 500) {
      fs.addDir(name);
      fs.addFile(name + "/inner", i);
    } else {
      fs.addFile(name, (i * 7919) % 5003);
    }
  }
  fs.addFile("/r/top", 4000);
  fs.addDir("/r/side");
  fs.addFile("/r/side/x", 5002);
}

TEST(WalkBatches, WideDirectoryReadInBatchesGivesWhatOneListingGives) {
  FakeFileSystem fs;
  const int n = 100000;
  wideTree(fs, n);
  WalkOptions o = opts({"/r"}, 40, 1);
  const WalkOutcome whole = walk(fs, o);
  ASSERT_EQ(fs.batchesRead("/r/wide"), 1);
  EXPECT_EQ(whole.stats.Files, n + 2);

  // One worker takes each batch before it reads the next: the listing is
  // never held whole.
  fs.batchSize = 1000;
  int worst = 0;
  const int before = fs.batchesRead("/r/wide");
  fs.onNext = [&](const std::string& dir, size_t i) {
    if (dir != "/r/wide") return;
    const int ahead = fs.batchesRead("/r/wide") - before - static_cast<int>(i / 1000);
    if (ahead > worst) worst = ahead;
  };
  EXPECT_EQ(walk(fs, o).stats, whole.stats);
  EXPECT_EQ(worst, 1);
  EXPECT_EQ(fs.batchesRead("/r/wide") - before, n / 1000);
  fs.onNext = nullptr;

  for (bool dirs : {false, true}) {
    WalkOptions w = o;
    w.DirSizes = dirs;
    fs.io = IoMode::Synchronous;
    fs.batchSize = 0;
    const WalkOutcome want = walk(fs, w);
    fs.batchSize = 1000;
    for (IoMode io : {IoMode::Synchronous, IoMode::Asynchronous}) {
      fs.io = io;
      for (int workers : {1, 2, 4}) {
        w.Workers = workers;
        const WalkOutcome got = walk(fs, w);
        const std::string what = std::string(modeName(io)) + ", " + std::to_string(workers) +
                                 " workers" + (dirs ? ", -dirs" : "");
        EXPECT_EQ(got.stats, want.stats) << what;
        EXPECT_EQ(listed(got), listed(want)) << what;
      }
    }
  }
}

TEST(WalkBatches, WorkersShareAWideDirectoryAndOfferItOnceWhole) {
  FakeFileSystem fs;
  fs.addDir("/r");
  fs.addDir("/r/wide");
  const int n = 20000;
  for (int i = 0; i < n; ++i) fs.addFile("/r/wide/f" + std::to_string(i), 3);
  fs.addDir("/r/wide/sub");
  fs.addFile("/r/wide/sub/g", 7);
  fs.addFile("/r/h", 1);
  fs.batchSize = 100;
  std::mutex mu;
  std::condition_variable joined;
  std::set<std::thread::id> takers;
  fs.onNext = [&](const std::string& dir, size_t i) {
    if (dir != "/r/wide") return;
    std::unique_lock<std::mutex> lock(mu);
    if (takers.insert(std::this_thread::get_id()).second) joined.notify_all();
    // While it reads alone, the first taker waits at some batch boundaries
    // for another worker to join (a while, however loaded the machine):
    // one that never comes fails the test below.
    if (takers.size() == 1 && i > 0 && i % 2000 == 0)
      joined.wait_for(lock, std::chrono::milliseconds(200), [&] { return takers.size() > 1; });
  };
  for (int workers : {2, 4}) {
    for (int run = 0; run < 3; ++run) {
      takers.clear();
      WalkOptions o = opts({"/r"}, 15, workers);
      o.DirSizes = true;
      WalkOutcome out = walk(fs, o);
      EXPECT_GE(takers.size(), 2u) << workers << " workers";
      EXPECT_EQ(out.stats, (Stats{3, n + 2, 3 * n + 8, 0, 0}));
      ASSERT_EQ(out.results.size(), 3u);
      EXPECT_EQ(out.results[0].Path, "/r/wide");
      EXPECT_EQ(out.results[0].Size, 3 * n);
      EXPECT_EQ(out.results[1].Path, "/r/wide/sub");
      EXPECT_EQ(out.results[2].Path, "/r");
    }
  }
}

TEST(WalkBatches, CancellationInTheMiddleOfAWideDirectory) {
  FakeFileSystem fs;
  fs.addDir("/r");
  fs.addDir("/r/wide");
  const int n = 20000;
  for (int i = 0; i < n; ++i) fs.addFile("/r/wide/f" + std::to_string(i), 3);
  fs.addDir("/r/wide/later");
  fs.addFile("/r/wide/later/g", 7);
  fs.batchSize = 100;
  for (IoMode io : {IoMode::Synchronous, IoMode::Asynchronous}) {
    fs.io = io;
    for (int workers : {1, 2, 4}) {
      CancelToken token;
      std::atomic<int> after{0};
      fs.onNext = [&](const std::string& dir, size_t i) {
        if (token.cancelled()) ++after;
        if (dir == "/r/wide" && i == 5000) token.cancel();
      };
      WalkOptions o = opts({"/r"}, 15, workers);
      o.DirSizes = true;
      WalkOutcome out = Walk(token, o, fs);
      const std::string what = std::string(modeName(io)) + ", " + std::to_string(workers);
      EXPECT_FALSE(out.error) << what;
      EXPECT_LT(out.stats.Files, n) << what;
      // Each worker stops within its next 1,024 entries.
      EXPECT_LE(after.load(), 1024 * workers) << what;
      // The unfinished directory is not offered (its last subdirectory may
      // have been, when its batch was taken first).
      for (const Result& r : out.results) EXPECT_NE(r.Path, "/r/wide") << what;
    }
  }
}

TEST(WalkBatches, CancellationWithMoreQueuedDirectoriesThanHelpersHoldOpen) {
  // Helpers drop the directories queued after a cancellation: each must
  // give back its place among the listings they may hold open, or with a
  // few hundred queued the walk never ends.
  FakeFileSystem fs;
  fs.addDir("/r");
  for (int i = 0; i < 2000; ++i) {
    const std::string d = "/r/d" + std::to_string(i);
    fs.addDir(d);
    fs.addFile(d + "/f", i);
  }
  fs.io = IoMode::Asynchronous;
  for (int workers : {1, 2}) {
    CancelToken token;
    std::atomic<int> opened{0};
    fs.onNext = [&](const std::string& dir, size_t) {
      if (dir != "/r" && ++opened == 10) token.cancel();
    };
    WalkOutcome out = Walk(token, opts({"/r"}, 15, workers), fs);
    EXPECT_FALSE(out.error) << workers;
    EXPECT_LT(out.stats.Dirs, 2001) << workers;
  }
}

// A tree with every kind of entry and failure the walker counts.
void mixedTree(FakeFileSystem& fs) {
  fs.addDir("/r");
  for (int a = 0; a < 12; ++a) {
    const std::string da = "/r/a" + std::to_string(a);
    fs.addDir(da);
    for (int b = 0; b < 6; ++b) {
      const std::string db = da + "/b" + std::to_string(b);
      fs.addDir(db);
      for (int f = 0; f < 40 + 30 * b; ++f)
        fs.addFile(db + "/f" + std::to_string(f), (a * 7919 + b * 104729 + f * 1299709) % 100003);
    }
  }
  fs.addDir("/r/a0/gone").failOpen = true;
  fs.addDir("/r/a1/unlisted").failList = true;
  fs.addDir("/r/a2/halfway").failListAt = 150;
  for (int f = 0; f < 300; ++f) fs.addFile("/r/a2/halfway/f" + std::to_string(f), f);
  fs.addDir("/r/a2/halfway/sub");
  fs.addFile("/r/a2/halfway/sub/s", 99);
  fs.addDir("/r/a3/noid").failIdentity = true;
  fs.addFile("/r/a3/noid/x", 5);
  fs.addFile("/r/a4/vanished", 500).failDetails = true;
  fs.addDir("/r/a5/.hidden");
  fs.addFile("/r/a5/.hidden/h", 77);
  fs.addDir("/r/a6/node_modules");
  fs.addFile("/r/a6/node_modules/m", 66);
  fs.addDir("/r/empty");
  fs.addLink("/r/a7/to-empty", "/r/empty");
  fs.addLink("/r/a7/up", "/r");
  fs.addLink("/r/a7/to-file", "/r/a8/b0/f1");
  fs.addLink("/r/a7/dangling", "/r/nowhere");
}

TEST(WalkBatches, AsynchronousModeCountsAndKeepsWhatTheSynchronousOneDoes) {
  FakeFileSystem fs;
  mixedTree(fs);
  for (bool follow : {false, true}) {
    for (bool dirs : {false, true}) {
      WalkOptions o = opts({"/r"}, 30, 1);
      o.FollowLinks = follow;
      o.SkipHidden = true;
      o.Excludes = {"node_modules"};
      o.DirSizes = dirs;
      for (size_t batch : {size_t{0}, size_t{7}, size_t{64}}) {
        fs.batchSize = batch;
        fs.io = IoMode::Synchronous;
        o.Workers = 1;
        const WalkOutcome want = walk(fs, o);
        for (int workers : {1, 3}) {
          o.Workers = workers;
          fs.io = IoMode::Asynchronous;
          const int loaded = fs.loadedBatches();
          const WalkOutcome got = walk(fs, o);
          const std::string what = "follow " + std::to_string(follow) + ", dirs " +
                                   std::to_string(dirs) + ", batch " + std::to_string(batch) +
                                   ", workers " + std::to_string(workers);
          EXPECT_GT(fs.loadedBatches(), loaded) << what << ": no batch was read ahead";
          EXPECT_EQ(got.stats, want.stats) << what;
          EXPECT_EQ(listed(got), listed(want)) << what;
        }
      }
    }
  }
}

TEST(WalkBatches, ListingThatFailsHalfwayKeepsWhatWasTaken) {
  FakeFileSystem fs;
  fs.addDir("/r");
  fs.addDir("/r/d").failListAt = 150;
  for (int f = 0; f < 300; ++f) fs.addFile("/r/d/f" + std::to_string(f), 1);
  fs.batchSize = 100;
  for (IoMode io : {IoMode::Synchronous, IoMode::Asynchronous}) {
    fs.io = io;
    WalkOptions o = opts({"/r"}, 15, 1);
    o.DirSizes = true;
    WalkOutcome out = walk(fs, o);
    // The first batch was taken before the second request failed.
    EXPECT_EQ(out.stats, (Stats{1, 100, 100, 1, 0})) << modeName(io);
    ASSERT_EQ(out.results.size(), 1u);
    EXPECT_EQ(out.results[0].Path, "/r");
  }
}

TEST(WalkBatches, SlowCallsSwitchTheAdaptiveModeOn) {
  FakeFileSystem fs;
  mixedTree(fs);
  fs.io = IoMode::Synchronous;
  const WalkOutcome want = walk(fs, opts({"/r"}, 30, 1));
  fs.io = IoMode::Adaptive;
  WalkOutcome fast = walk(fs, opts({"/r"}, 30, 1));
  EXPECT_EQ(fast.stats, want.stats);
#if !defined(__SANITIZE_THREAD__) && !defined(__SANITIZE_ADDRESS__)
  // (Under the sanitizers the in-memory calls take as long as a disk's.)
  EXPECT_EQ(fs.loadedBatches(), 0) << "fast calls, and batches were read ahead";
#endif
  const int loaded = fs.loadedBatches();
  // Opening takes as long as on a network drive. (Waited out on the clock:
  // a sleep shorter than a millisecond returns at once on Windows.)
  fs.onOpen = [](const std::string&) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
    while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
  };
  WalkOutcome slow = walk(fs, opts({"/r"}, 30, 1));
  EXPECT_GT(fs.loadedBatches(), loaded) << "slow calls, and no batch was read ahead";
  EXPECT_EQ(slow.stats, want.stats);
  EXPECT_EQ(listed(slow), listed(want));
}

}  // namespace
}  // namespace sizemole
