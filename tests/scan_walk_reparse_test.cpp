// The walker on entries classified by the Windows listing rules: attribute
// bits and reparse tags set on a fake file system, for what Wine cannot
// make (junctions, symbolic links, cloud placeholders).
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/windows_entry.h"
#include "scan/walk.h"
#include "support/fake_fs.h"
#include "support/walk_support.h"

namespace sizemole {
namespace {

using testing::FakeFileSystem;
using testing::opts;

constexpr uint32_t kArchive = 0x20;
constexpr uint32_t kTagMountPoint = 0xA0000003;
constexpr uint32_t kTagCloud = 0x9000001A;
constexpr uint32_t kTagDedup = 0x80000013;
constexpr uint32_t kTagLxSymlink = 0xA000001D;

// Sets what the listing says of `node` as a Windows listing would, from its
// attribute bits and reparse tag.
void listAs(FakeFileSystem::Node& node, uint32_t attributes, uint32_t tag = 0) {
  node.markedDir = win::markedAsDirectory(attributes, tag);
  node.typedSymlink = win::typedAsSymlink(attributes, tag);
  node.link = win::isLink(attributes, tag);
  node.hidden = win::isHidden(attributes);
}

class ReparseTree : public ::testing::Test {
 protected:
  void SetUp() override {
    const uint32_t D = win::kAttrDirectory, R = win::kAttrReparsePoint;
    fs.addDir("/r");
    listAs(fs.addFile("/r/file", 100), kArchive);
    listAs(fs.addDir("/r/dir"), D);
    listAs(fs.addFile("/r/dir/f", 7), kArchive);
    listAs(fs.addLink("/r/symlink-file", "/r/dir/f"), kArchive | R, win::kTagSymlink);
    listAs(fs.addLink("/r/symlink-dir", "/r/dir"), D | R, win::kTagSymlink);
    listAs(fs.addLink("/r/junction", "/r"), D | R, kTagMountPoint);
    listAs(fs.addLink("/r/hidden-junction", "/r/nowhere"), D | R | win::kAttrHidden,
           kTagMountPoint);
    listAs(fs.addDir("/r/placeholder"), D | R, kTagCloud);
    listAs(fs.addFile("/r/placeholder/g", 3), kArchive | R, kTagCloud);
    listAs(fs.addFile("/r/dedup", 50), kArchive | R, kTagDedup);
    listAs(fs.addFile("/r/lx-link", 12), kArchive | R, kTagLxSymlink);
    listAs(fs.addFile("/r/pagefile.sys", 1000), kArchive | win::kAttrHidden | win::kAttrSystem);
  }
  WalkOutcome walk(const WalkOptions& o) {
    CancelToken token;
    return Walk(token, o, fs);
  }
  FakeFileSystem fs;
};

TEST_F(ReparseTree, LinksAndJunctionsAreSkippedPlaceholdersAreEntered) {
  // Entered: r, dir, placeholder. Files: file, dir/f, placeholder/g, dedup,
  // lx-link (an ordinary file with its listed size), pagefile.sys. Skipped:
  // both symbolic links and both junctions, none of them opened.
  WalkOutcome out = walk(opts({"/r"}));
  EXPECT_EQ(out.stats, (Stats{3, 6, 1172, 0, 4}));
  EXPECT_EQ(fs.listings("/r/nowhere"), 0);
  ASSERT_EQ(out.results.size(), 6u);
  EXPECT_EQ(out.results[2].Path, "/r/dedup");
  EXPECT_EQ(out.results[3].Path, "/r/lx-link");
}

TEST_F(ReparseTree, HiddenAndSystemEntriesGoFirst) {
  // pagefile.sys and the hidden junction count as hidden only: the junction's
  // missing target is never examined.
  WalkOptions o = opts({"/r"});
  o.SkipHidden = true;
  EXPECT_EQ(walk(o).stats, (Stats{3, 5, 172, 0, 5}));
  o.FollowLinks = true;
  EXPECT_EQ(walk(o).stats, (Stats{3, 6, 179, 0, 4}));
}

TEST_F(ReparseTree, FollowedJunctionsEndAtVisitedDirectories) {
  // The file link counts its target under its own path; the directory link
  // and the junction lead to directories read already; the hidden junction
  // leads nowhere.
  WalkOptions o = opts({"/r"});
  o.FollowLinks = true;
  WalkOutcome out = walk(o);
  EXPECT_EQ(out.stats, (Stats{3, 7, 1179, 1, 2}));
  EXPECT_EQ(fs.listings("/r"), 1);
  EXPECT_EQ(fs.listings("/r/dir"), 1);
  bool linkReported = false;
  for (const Result& r : out.results) linkReported |= r.Path == "/r/symlink-file" && r.Size == 7;
  EXPECT_TRUE(linkReported);
}

TEST_F(ReparseTree, DirectoryModeSumsPlaceholderFiles) {
  WalkOptions o = opts({"/r"});
  o.DirSizes = true;
  WalkOutcome out = walk(o);
  ASSERT_EQ(out.results.size(), 3u);
  EXPECT_EQ(out.results[0].Path, "/r");
  EXPECT_EQ(out.results[0].Size, 1162);  // file, dedup, lx-link, pagefile.sys
  EXPECT_EQ(out.results[1].Path, "/r/dir");
  EXPECT_EQ(out.results[2].Path, "/r/placeholder");
  EXPECT_EQ(out.results[2].Size, 3);
}

}  // namespace
}  // namespace sizemole
