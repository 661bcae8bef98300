// Tests of the Recycle Bin on real files: a file changed since the search
// is left alone before the shell is asked, and an unchanged one goes to the
// Recycle Bin where the shell's file operation works, or stays where it is
// (Wine's IFileOperation is a stub): never deleted for good.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "platform/trash.h"
#include "platform/win32.h"
#include "scan/walk.h"
#include "support/tree.h"
#include "support/walk_support.h"

namespace sizemole {
namespace {

using testing::TempTree;
using Status = TrashOutcome::Status;

// The files of a tree as a walk records them.
std::vector<TrashFile> walked(const std::string& root) {
  CancelToken token;
  WalkOutcome out = Walk(token, testing::opts({root}, 100, 1));
  EXPECT_FALSE(out.error) << out.error.message();
  std::vector<TrashFile> files;
  for (const Result& r : out.results) files.push_back({r.Path, r.Identity, r.ModTime});
  std::sort(files.begin(), files.end(),
            [](const TrashFile& a, const TrashFile& b) { return a.path < b.path; });
  return files;
}

bool exists(const std::string& path) {
  return ::GetFileAttributesW(win::systemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

TEST(RecycleBin, FilesChangedSinceTheSearchAreLeftAlone) {
  TempTree t;
  t.file("a-grown.bin", 10);
  t.file("b-touched.bin", 10, 1700000000);
  t.file("c-gone.bin", 10);
  t.file("d-dir.bin", 10);
  t.file("e-replaced.bin", 10, 1700000000);
  const std::vector<TrashFile> files = walked(t.root());
  ASSERT_EQ(files.size(), 5u);
  for (const TrashFile& f : files) {
    EXPECT_TRUE(f.identity.Known);
    EXPECT_NE(f.identity.File, 0u) << f.path;
  }
  { std::ofstream(t.path("a-grown.bin"), std::ios::app | std::ios::binary) << "x"; }
  t.file("b-touched.bin", 10, 1700000001);
  ASSERT_TRUE(::DeleteFileW(win::systemPath(t.path("c-gone.bin")).c_str()));
  ASSERT_TRUE(::DeleteFileW(win::systemPath(t.path("d-dir.bin")).c_str()));
  t.dir("d-dir.bin");
  t.file("new.bin", 10, 1700000000);  // same size and time, another file
  ASSERT_TRUE(::DeleteFileW(win::systemPath(t.path("e-replaced.bin")).c_str()));
  ASSERT_TRUE(::MoveFileW(win::systemPath(t.path("new.bin")).c_str(),
                          win::systemPath(t.path("e-replaced.bin")).c_str()));

  const std::vector<TrashOutcome> out = systemTrash().moveToTrash(files);
  ASSERT_EQ(out.size(), files.size());
  for (size_t i = 0; i < out.size(); ++i) {
    EXPECT_EQ(out[i].status, Status::Changed) << files[i].path;
    EXPECT_EQ(out[i].reason, "changed since the search") << files[i].path;
  }
  EXPECT_TRUE(exists(t.path("a-grown.bin")));
  EXPECT_TRUE(exists(t.path("b-touched.bin")));
  EXPECT_TRUE(exists(t.path("e-replaced.bin")));
  EXPECT_EQ(systemTrash().placeName(), "Recycle Bin");
}

TEST(RecycleBin, AnUnchangedFileGoesToTheRecycleBinOrStays) {
  TempTree t;
  t.file("big.iso", 5000);
  const std::vector<TrashFile> files = walked(t.root());
  ASSERT_EQ(files.size(), 1u);
  const std::vector<TrashOutcome> out = systemTrash().moveToTrash(files);
  ASSERT_EQ(out.size(), 1u);
  if (out[0].moved()) {
    EXPECT_FALSE(exists(t.path("big.iso")));
  } else {
    std::printf("not moved here: %s\n", out[0].reason.c_str());
    EXPECT_NE(out[0].status, Status::Changed);
    EXPECT_TRUE(out[0].reason.rfind("cannot move it: ", 0) == 0 ||
                out[0].reason == "no Recycle Bin on this drive")
        << out[0].reason;
    EXPECT_TRUE(exists(t.path("big.iso")));
  }
}

}  // namespace
}  // namespace sizemole
