// End-to-end tests of the reporting options that depend on the system, on
// Windows: size on disk from the listing, one volume.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/run_process.h"
#include "platform/win32.h"
#include "support/tree.h"
#include "text/format.h"

namespace sizemole::testing {
namespace {

using Args = std::vector<std::string>;

// The space a file takes on disk, as the system reports it.
int64_t allocatedSize(const std::string& path) {
  win::Handle h(::CreateFileW(win::systemPath(path).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
  FILE_STANDARD_INFO info;
  if (!h.valid() ||
      !::GetFileInformationByHandleEx(h.get(), FileStandardInfo, &info, sizeof info)) {
    ADD_FAILURE() << "cannot read the size on disk of " << path;
    return -1;
  }
  return info.AllocationSize.QuadPart;
}

// Writes `size` bytes of data, so that the file takes space on disk.
void writeData(const std::string& path, size_t size) {
  win::Handle h(::CreateFileW(win::systemPath(path).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, 0, nullptr));
  ASSERT_TRUE(h.valid()) << path;
  const std::string data(size, 'x');
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(h.get(), data.data(), static_cast<DWORD>(size), &written, nullptr));
  ASSERT_EQ(written, size);
  ASSERT_TRUE(::FlushFileBuffers(h.get()));
}

TEST(CliAllocatedWindows, TheListingsSizeOnDiskCountsAndEachNameOfAFileCounts) {
  TempTree tree;
  tree.file("sparse.img", 64 << 20);  // 64 MiB listed, no block written
  tree.dir("sub");
  writeData(tree.path("data.bin"), 100000);
  writeData(tree.path("sub/small.bin"), 5000);
  const int64_t data = allocatedSize(tree.path("data.bin"));
  const int64_t small = allocatedSize(tree.path("sub/small.bin"));
  const int64_t sparse = allocatedSize(tree.path("sparse.img"));
  ASSERT_GE(data, 100000);
  ASSERT_LT(small, data);
  ASSERT_LT(sparse, 1 << 20) << "the file system does not keep files sparse";

  expectScan({"-allocated", "-workers", "2", tree.root()},
             text::humanSize(data) + " " + tree.path("data.bin") + "\n" + text::humanSize(small) +
                 " " + tree.path("sub/small.bin") + "\n" + text::humanSize(sparse) + " " +
                 tree.path("sparse.img") + "\n",
             "3 results in T (3 files, 2 dirs, " + text::humanSize(data + small + sparse) +
                 " on disk, 2 workers)");
  expectScan({"-dirs", "-allocated", "-workers", "1", tree.root()},
             text::humanSize(data + sparse) + " " + tree.root() + "\n" + text::humanSize(small) +
                 " " + tree.path("sub") + "\n",
             "2 results in T (3 files, 2 dirs, " + text::humanSize(data + small + sparse) +
                 " on disk, 1 worker)");

  // The listing tells no number of names: a second name of a file is
  // counted as a file of its own (where links can be made at all).
  if (!::CreateHardLinkW(win::systemPath(tree.path("sub/second.bin")).c_str(),
                         win::systemPath(tree.path("data.bin")).c_str(), nullptr))
    return;
  ProcessResult r = runSizemole({"-allocated", "-n", "2", "-quiet", "-workers", "1", tree.root()});
  EXPECT_EQ(r.exitCode(), 0) << r.err;
  const std::vector<std::string> lines = splitLines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0].substr(0, lines[0].find(' ', lines[0].find(' ') + 1)), text::humanSize(data));
  EXPECT_EQ(lines[1].substr(0, lines[1].find(' ', lines[1].find(' ') + 1)), text::humanSize(data));
}

TEST(CliXdevWindows, OnOneVolumeEverythingIsWalked) {
  // Every directory's volume is read and compared with the root's; a tree
  // on one volume loses nothing.
  TempTree tree;
  tree.file("a.bin", 100);
  tree.file("sub/b.bin", 50);
  tree.file("sub/deeper/c.bin", 20);
  for (const char* workers : {"1", "2"})
    expectScan({"-xdev", "-workers", workers, tree.root()},
               "100 B " + tree.path("a.bin") + "\n50 B " + tree.path("sub/b.bin") + "\n20 B " +
                   tree.path("sub/deeper/c.bin") + "\n",
               std::string("3 results in T (3 files, 3 dirs, 170 B scanned, ") + workers +
                   (workers[0] == '1' ? " worker)" : " workers)"));
}

}  // namespace
}  // namespace sizemole::testing
