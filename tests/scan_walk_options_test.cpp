// Tests of the walker's reporting options through the in-memory file system:
// one file system, size on disk with hard links, filters, totals by extension.
#include <gtest/gtest.h>

#include <map>
#include <string>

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

std::map<std::string, int64_t> bySize(const std::vector<Result>& rs) {
  std::map<std::string, int64_t> m;
  for (const Result& r : rs) m[r.Path] = r.Size;
  return m;
}

TEST(WalkOneFileSystem, DirectoriesOnOtherDevicesThanTheirRootAreSkipped) {
  FakeFileSystem fs;
  fs.addDir("/r").device = 1;
  fs.addDir("/r/same").device = 1;
  fs.addFile("/r/same/a", 10);
  fs.addDir("/r/mnt").device = 2;  // a mount point
  fs.addFile("/r/mnt/b", 20);
  fs.addDir("/r/mnt/deeper").device = 2;
  fs.addFile("/r/mnt/deeper/c", 40);
  fs.addDir("/s").device = 2;  // a root on the other device: entered
  fs.addDir("/s/back").device = 1;
  fs.addFile("/s/back/d", 80);
  fs.addFile("/s/e", 160);
  fs.addLink("/r/to-s", "/s");

  for (int workers : {1, 4}) {
    WalkOptions o = opts({"/r", "/s"}, 15, workers);
    EXPECT_EQ(walk(fs, o).stats, (Stats{6, 5, 310, 0, 1}));
    o.OneFileSystem = true;
    WalkOutcome out = walk(fs, o);
    EXPECT_EQ(out.stats, (Stats{3, 2, 170, 0, 3})) << "skipped: the link, /r/mnt, /s/back";
    EXPECT_EQ(bySize(out.results),
              (std::map<std::string, int64_t>{{"/r/same/a", 10}, {"/s/e", 160}}));

    // A followed link to another device is left out too; the visited set
    // still keeps /s from being read twice.
    o.FollowLinks = true;
    EXPECT_EQ(walk(fs, o).stats, (Stats{3, 2, 170, 0, 3}));
  }

  // The device is read from the open directory: one that cannot be read
  // counts as unreadable, as it does with links followed.
  fs.node("/r/same").failIdentity = true;
  WalkOptions o = opts({"/r"});
  o.OneFileSystem = true;
  EXPECT_EQ(walk(fs, o).stats, (Stats{1, 0, 0, 1, 2}));
}

TEST(WalkAllocated, SpaceOnDiskAndEachFileWithSeveralNamesOnce) {
  FakeFileSystem fs;
  fs.addDir("/r");
  fs.addFile("/r/sparse", 1 << 20).allocated = 4096;
  auto link = [&](const std::string& path, uint64_t device, uint64_t id, uint64_t links) {
    FakeFileSystem::Node& n = fs.addFile(path, 50000);
    n.allocated = 53248;
    n.device = device;
    n.fileId = id;
    n.links = links;
  };
  link("/r/one", 1, 7, 3);  // three names, two of them in the tree
  fs.addDir("/r/sub");
  link("/r/sub/two", 1, 7, 3);
  link("/r/other-device", 2, 7, 2);  // the same number on another device
  link("/r/single", 1, 8, 1);
  fs.addFile("/r/plain", 100).fileId = 7;  // one name: never compared

  WalkOptions o = opts({"/r"}, 15, 1);
  EXPECT_EQ(walk(fs, o).stats, (Stats{2, 6, (1 << 20) + 4 * 50000 + 100, 0, 0}));
  o.Allocated = true;
  for (int workers : {1, 3}) {
    o.Workers = workers;
    WalkOutcome out = walk(fs, o);
    EXPECT_EQ(out.stats, (Stats{2, 6, 4096 + 3 * 53248 + 100, 0, 0}));
    std::map<std::string, int64_t> got = bySize(out.results);
    EXPECT_EQ(got.size(), 5u);
    EXPECT_EQ(got.count("/r/one") + got.count("/r/sub/two"), 1u) << "one name of the file";
    EXPECT_EQ(got["/r/sparse"], 4096);
    EXPECT_EQ(got["/r/other-device"], 53248);
  }

  // In directory mode the file counts in the directory where it was met
  // first: with one worker, the root's files come before the subdirectory.
  o.Workers = 1;
  o.DirSizes = true;
  WalkOutcome dirs = walk(fs, o);
  EXPECT_EQ(bySize(dirs.results),
            (std::map<std::string, int64_t>{{"/r", 4096 + 3 * 53248 + 100}, {"/r/sub", 0}}));
  EXPECT_EQ(dirs.matched, 2) << "counted, though only shown with a filter";
}

// Files named and dated so that every filter tells them apart.
class WalkFiltered : public ::testing::Test {
 protected:
  void SetUp() override {
    fs.addDir("/r");
    fs.addFile("/r/a.ISO", 5000, FileTime::fromUnix(300, 0));
    fs.addFile("/r/b.iso", 100, FileTime::fromUnix(100, 0));
    fs.addDir("/r/v");
    fs.addFile("/r/v/c.mkv", 3000, FileTime::fromUnix(200, 0));
    fs.addFile("/r/v/README", 10, FileTime::fromUnix(200, 1));
    fs.addDir("/r/empty");
  }
  FakeFileSystem fs;
};

TEST_F(WalkFiltered, FiltersChooseWhatIsOfferedAndCountedAsMatched) {
  const struct {
    const char* what;
    std::optional<int64_t> minSize;
    std::vector<std::string> exts;
    std::optional<FileTime> after, before;
    std::map<std::string, int64_t> files;  // the results in file mode
    std::map<std::string, int64_t> dirs;   // the results in directory mode
  } cases[] = {
      {"min size",
       3000,
       {},
       {},
       {},
       {{"/r/a.ISO", 5000}, {"/r/v/c.mkv", 3000}},
       {{"/r", 5100}, {"/r/v", 3010}}},
      {"extension", {}, {"iso"}, {}, {}, {{"/r/a.ISO", 5000}, {"/r/b.iso", 100}}, {{"/r", 5100}}},
      {"after, strictly",
       {},
       {},
       FileTime::fromUnix(200, 0),
       {},
       {{"/r/a.ISO", 5000}, {"/r/v/README", 10}},
       {{"/r", 5000}, {"/r/v", 10}}},
      {"before, strictly",
       {},
       {},
       {},
       FileTime::fromUnix(200, 1),
       {{"/r/b.iso", 100}, {"/r/v/c.mkv", 3000}},
       {{"/r", 100}, {"/r/v", 3000}}},
      {"all at once",
       50,
       {"iso", "mkv"},
       FileTime::fromUnix(150, 0),
       FileTime::fromUnix(400, 0),
       {{"/r/a.ISO", 5000}, {"/r/v/c.mkv", 3000}},
       {{"/r", 5000}, {"/r/v", 3000}}},
      {"nothing", 1 << 20, {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WalkOptions o = opts({"/r"}, 15, 2);
    o.MinSize = c.minSize;
    o.Extensions = c.exts;
    o.ModifiedAfter = c.after;
    o.ModifiedBefore = c.before;
    WalkOutcome out = walk(fs, o);
    EXPECT_EQ(out.stats, (Stats{3, 4, 8110, 0, 0})) << "the counters do not change";
    EXPECT_EQ(bySize(out.results), c.files);
    EXPECT_EQ(out.matched, static_cast<int64_t>(c.files.size()));
    o.DirSizes = true;
    out = walk(fs, o);
    EXPECT_EQ(bySize(out.results), c.dirs);
    EXPECT_EQ(out.matched, static_cast<int64_t>(c.dirs.size()));
  }

  // Without a filter the empty directory is reported, with a minimum of 0
  // too; a name or time filter leaves it out, having no file of its own.
  WalkOptions o = opts({"/r"});
  o.DirSizes = true;
  o.MinSize = 0;
  EXPECT_EQ(walk(fs, o).results.size(), 3u);
  o.Extensions = {"iso", "mkv", "readme"};
  EXPECT_EQ(walk(fs, o).results.size(), 2u);
}

TEST_F(WalkFiltered, TotalsByExtensionWithFiltersAndAnyWorkerCount) {
  WalkOptions o = opts({"/r"}, 15, 1);
  o.ByExtension = true;
  WalkOutcome one = walk(fs, o);
  EXPECT_TRUE(one.results.empty());
  EXPECT_EQ(one.extensions,
            (std::vector<ExtTotal>{{"iso", 5100, 2}, {"mkv", 3000, 1}, {"", 10, 1}}));
  o.Top = 2;
  EXPECT_EQ(walk(fs, o).extensions, (std::vector<ExtTotal>{{"iso", 5100, 2}, {"mkv", 3000, 1}}));

  o.Top = 15;
  o.MinSize = 1000;
  EXPECT_EQ(walk(fs, o).extensions, (std::vector<ExtTotal>{{"iso", 5000, 1}, {"mkv", 3000, 1}}));

  // Many directories and workers: the per-worker tables merge to the same totals.
  FakeFileSystem big;
  big.addDir("/b");
  for (int d = 0; d < 40; ++d) {
    const std::string dir = "/b/d" + std::to_string(d);
    big.addDir(dir);
    for (int f = 0; f < 25; ++f)
      big.addFile(dir + "/f" + std::to_string(f) + "." + std::to_string((d * 25 + f) % 7), d + f);
  }
  WalkOptions b = opts({"/b"}, 100, 1);
  b.ByExtension = true;
  const std::vector<ExtTotal> want = walk(big, b).extensions;
  ASSERT_EQ(want.size(), 7u);
  for (int workers : {2, 5, 16}) {
    b.Workers = workers;
    EXPECT_EQ(walk(big, b).extensions, want) << workers << " workers";
  }
}

TEST_F(WalkFiltered, TotalsByExtensionBesideTheResults) {
  for (int workers : {1, 3}) {
    SCOPED_TRACE(workers);
    WalkOptions o = opts({"/r"}, 15, workers);
    o.MinSize = 50;
    const WalkOutcome plain = walk(fs, o);
    o.ExtensionTotals = true;
    WalkOutcome both = walk(fs, o);
    EXPECT_EQ(bySize(both.results), bySize(plain.results));
    EXPECT_EQ(both.matched, plain.matched);
    // The table of -by-ext with the same filters.
    o.ByExtension = true;
    const WalkOutcome table = walk(fs, o);
    EXPECT_TRUE(table.results.empty());
    EXPECT_EQ(both.extensions, table.extensions);
    EXPECT_EQ(both.extensions, (std::vector<ExtTotal>{{"iso", 5100, 2}, {"mkv", 3000, 1}}));

    // Capped at Top, as the results are.
    o.ByExtension = false;
    o.MinSize.reset();
    o.Top = 1;
    both = walk(fs, o);
    EXPECT_EQ(both.results.size(), 1u);
    EXPECT_EQ(both.extensions, (std::vector<ExtTotal>{{"iso", 5100, 2}}));

    // In directory mode: the files that make up the directories' sizes.
    o.Top = 15;
    o.DirSizes = true;
    o.Extensions = {"mkv", "iso"};
    both = walk(fs, o);
    EXPECT_EQ(bySize(both.results), (std::map<std::string, int64_t>{{"/r", 5100}, {"/r/v", 3000}}));
    EXPECT_EQ(both.extensions, (std::vector<ExtTotal>{{"iso", 5100, 2}, {"mkv", 3000, 1}}));
  }
  // Without either option no table is made.
  EXPECT_TRUE(walk(fs, opts({"/r"})).extensions.empty());
}

TEST(WalkDiskSize, EachResultCarriesItsSpaceOnDisk) {
  FakeFileSystem fs;
  fs.addDir("/r");
  fs.addFile("/r/sparse", 1 << 30).allocated = 8192;
  fs.addFile("/r/full", 5000).allocated = 8192;
  fs.addDir("/r/sub");
  fs.addFile("/r/sub/a", 3000).allocated = 4096;
  fs.addFile("/r/sub/b", 2000).allocated = 0;
  // The plain file step, the one with the reporting options, and the same
  // in directory mode: Size is what the options count, DiskSize the space.
  for (bool hooks : {false, true}) {
    SCOPED_TRACE(hooks ? "with the reporting options" : "plain");
    WalkOptions o = opts({"/r"}, 15, 2);
    o.ExtensionTotals = hooks;
    std::map<std::string, std::pair<int64_t, int64_t>> got;
    for (const Result& r : walk(fs, o).results) got[r.Path] = {r.Size, r.DiskSize};
    EXPECT_EQ(got,
              (std::map<std::string, std::pair<int64_t, int64_t>>{{"/r/sparse", {1 << 30, 8192}},
                                                                  {"/r/full", {5000, 8192}},
                                                                  {"/r/sub/a", {3000, 4096}},
                                                                  {"/r/sub/b", {2000, 0}}}));
    o.DirSizes = true;
    got.clear();
    for (const Result& r : walk(fs, o).results) got[r.Path] = {r.Size, r.DiskSize};
    EXPECT_EQ(got, (std::map<std::string, std::pair<int64_t, int64_t>>{
                       {"/r", {(1 << 30) + 5000, 16384}}, {"/r/sub", {5000, 4096}}}));
  }
  WalkOptions o = opts({"/r"}, 1, 1);
  o.Allocated = true;
  const std::vector<Result> results = walk(fs, o).results;
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].Size, 8192);
  EXPECT_EQ(results[0].DiskSize, 8192);
}

}  // namespace
}  // namespace sizemole
