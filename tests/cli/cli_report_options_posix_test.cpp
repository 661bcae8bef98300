// End-to-end tests of the reporting options that need POSIX: size on disk
// (sparse files, hard links), one file system (a mount namespace).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/run_process.h"
#include "support/tree.h"
#include "text/format.h"

namespace sizemole::testing {
namespace {

using Args = std::vector<std::string>;

// ---- size on disk -----------------------------------------------------------

// The space a file takes on disk, as the system reports it.
int64_t allocatedSize(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    ADD_FAILURE() << "stat " << path;
    return -1;
  }
  return static_cast<int64_t>(st.st_blocks) * 512;
}

// Writes `size` bytes of data, so that the file takes space on disk.
void writeData(const std::string& path, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  const std::string data(size, 'x');
  ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(size));
  ASSERT_EQ(::fsync(fd), 0);
  ::close(fd);
}

TEST(CliAllocated, SparseFilesCountTheirBlocksAndHardLinksCountOnce) {
  TempTree tree;
  tree.file("sparse.img", 64 << 20);  // 64 MiB listed, no block written
  tree.dir("sub");
  writeData(tree.path("data.bin"), 100000);
  ASSERT_EQ(::link(tree.path("data.bin").c_str(), tree.path("sub/second.bin").c_str()), 0);
  ASSERT_EQ(::link(tree.path("data.bin").c_str(), tree.path("third.bin").c_str()), 0);
  const int64_t data = allocatedSize(tree.path("data.bin"));
  const int64_t sparse = allocatedSize(tree.path("sparse.img"));
  ASSERT_GE(data, 100000);
  ASSERT_LT(sparse, 1 << 20) << "the file system does not keep files sparse";

  // Listed sizes: every link is a file of its own.
  expectScan({"-workers", "1", tree.root()},
             "64.0 MB " + tree.path("sparse.img") + "\n97.7 KB " + tree.path("data.bin") +
                 "\n97.7 KB " + tree.path("sub/second.bin") + "\n97.7 KB " +
                 tree.path("third.bin") + "\n",
             "4 results in T (4 files, 2 dirs, 64.3 MB scanned, 1 worker)");

  // On disk: the linked file once, under whichever of its paths came first.
  for (const char* workers : {"1", "2"}) {
    ProcessResult r = runSizemole({"-allocated", "-workers", workers, tree.root()});
    ASSERT_EQ(r.exitCode(), 0) << r.err;
    const std::vector<std::string> lines = splitLines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    const std::string dataLine = text::humanSize(data) + " ";
    ASSERT_EQ(lines[0].rfind(dataLine, 0), 0u) << r.out;
    const std::string path = lines[0].substr(dataLine.size());
    EXPECT_TRUE(path == tree.path("data.bin") || path == tree.path("third.bin") ||
                path == tree.path("sub/second.bin"))
        << path;
    EXPECT_EQ(lines[1], text::humanSize(sparse) + " " + tree.path("sparse.img"));
    EXPECT_EQ(scanSummary(r), "2 results in T (4 files, 2 dirs, " + text::humanSize(data + sparse) +
                                  " on disk, " + workers +
                                  (workers[0] == '1' ? " worker)" : " workers)"));
  }

  // The JSON document says which size it holds; the HTML heading too.
  ProcessResult json = runSizemole({"-allocated", "-json", "-quiet", "-workers", "1", tree.root()});
  EXPECT_EQ(json.out.rfind(withRoot("{\n  \"scanned_roots\": [\n    \"@ROOT@\"\n  ],\n"
                                    "  \"size_kind\": \"allocated\",\n  \"files\": [\n",
                                    tree.root()),
                           0),
            0u)
      << json.out;
  EXPECT_NE(json.out.find("\"bytes\": " + std::to_string(data + sparse) + ",\n"),
            std::string::npos);
  ProcessResult html = runSizemole({"-allocated", "-html", "-quiet", "-workers", "1", tree.root()});
  EXPECT_NE(html.out.find("<h1>" + kLine + " - size on disk</h1>\n"), std::string::npos)
      << html.out;
}

TEST(CliAllocated, DirectoriesAreSizedByTheBlocksOfTheirOwnFiles) {
  TempTree tree;
  tree.dir("d");
  writeData(tree.path("d/data.bin"), 50000);
  ASSERT_EQ(::link(tree.path("d/data.bin").c_str(), tree.path("d/link.bin").c_str()), 0);
  tree.dir("e");
  writeData(tree.path("e/small.bin"), 5000);
  const int64_t data = allocatedSize(tree.path("d/data.bin"));
  const int64_t small = allocatedSize(tree.path("e/small.bin"));
  ASSERT_LT(small, data);
  expectScan(
      {"-dirs", "-allocated", "-workers", "2", tree.root()},
      text::humanSize(data) + " " + tree.path("d") + "\n" + text::humanSize(small) + " " +
          tree.path("e") + "\n0 B " + tree.root() + "\n",
      "3 results in T (3 files, 3 dirs, " + text::humanSize(data + small) + " on disk, 2 workers)");
}

// ---- one file system --------------------------------------------------------

// Runs sizemole in a mount namespace of its own, where a fresh tmpfs is
// mounted on `mountPoint` and holds one file of 200 bytes. Skips the test
// where namespaces cannot be made (no privilege).
ProcessResult runWithTmpfs(const std::string& mountPoint, const Args& args) {
  Args cmd = {"-m",
              "sh",
              "-c",
              "mount -t tmpfs sizemole-test \"$1\" && truncate -s 200 \"$1/other-fs.bin\" && "
              "shift && exec \"$@\"",
              "sh",
              mountPoint,
              SIZEMOLE_EXE};
  cmd.insert(cmd.end(), args.begin(), args.end());
  return runProcess("/usr/bin/unshare", cmd);
}

TEST(CliXdev, DirectoriesOnAnotherFileSystemAreSkippedButRootsAreEntered) {
  if (runProcess("/usr/bin/unshare", {"-m", "true"}).exitCode() != 0)
    GTEST_SKIP() << "cannot make a mount namespace here (needs root or user namespaces)";
  TempTree tree;
  tree.file("a.bin", 100);
  tree.file("sub/b.bin", 50);
  tree.dir("sub/mnt");
  const std::string mnt = tree.path("sub/mnt");

  ProcessResult all = runWithTmpfs(mnt, {"-workers", "1", tree.root()});
  EXPECT_EQ(all.exitCode(), 0) << all.err;
  EXPECT_EQ(all.out, "200 B " + mnt + "/other-fs.bin\n100 B " + tree.path("a.bin") + "\n50 B " +
                         tree.path("sub/b.bin") + "\n");
  EXPECT_EQ(scanSummary(all), "3 results in T (3 files, 3 dirs, 350 B scanned, 1 worker)");

  for (const char* workers : {"1", "2"}) {
    ProcessResult xdev = runWithTmpfs(mnt, {"-xdev", "-workers", workers, tree.root()});
    EXPECT_EQ(xdev.exitCode(), 0) << xdev.err;
    EXPECT_EQ(xdev.out, "100 B " + tree.path("a.bin") + "\n50 B " + tree.path("sub/b.bin") + "\n");
    EXPECT_EQ(scanSummary(xdev),
              std::string("2 results in T (2 files, 2 dirs, 150 B scanned, 1 skipped, ") + workers +
                  (workers[0] == '1' ? " worker)" : " workers)"));
  }

  // A root on the other file system is walked all the same.
  ProcessResult inside = runWithTmpfs(mnt, {"-xdev", "-workers", "1", mnt});
  EXPECT_EQ(inside.out, "200 B " + mnt + "/other-fs.bin\n");
  EXPECT_EQ(scanSummary(inside), "1 result in T (1 file, 1 dir, 200 B scanned, 1 worker)");
}

// A mount of the same file system (a bind mount) keeps the device, so one
// file system enters it, as find -xdev and du -x do; a file system mounted
// deeper down is still left out, whichever directory each was opened from.
TEST(CliXdev, BindMountsOfTheSameFileSystemAreEnteredOthersSkippedAtAnyDepth) {
  if (runProcess("/usr/bin/unshare", {"-m", "true"}).exitCode() != 0)
    GTEST_SKIP() << "cannot make a mount namespace here (needs root or user namespaces)";
  TempTree tree;
  tree.file("top.bin", 100);
  tree.file("a/b/c/deep.bin", 60);
  tree.dir("a/b/c/bound");
  tree.dir("a/b/c/d/other");
  tree.file("a/b/c/d/e/f/g/deeper.bin", 40);
  TempTree source;  // beside the tree, on the same file system
  source.file("x/y/in-bind.bin", 70);
  const std::string bound = tree.path("a/b/c/bound");
  const std::string other = tree.path("a/b/c/d/other");
  const Args mounts = {"-m",
                       "sh",
                       "-c",
                       "mount --bind \"$1\" \"$2\" && mount -t tmpfs sizemole-test \"$3\" && "
                       "truncate -s 200 \"$3/other-fs.bin\" && shift 3 && exec \"$@\"",
                       "sh",
                       source.root(),
                       bound,
                       other,
                       SIZEMOLE_EXE};
  for (const char* workers : {"1", "2"}) {
    Args cmd = mounts;
    cmd.insert(cmd.end(), {"-xdev", "-workers", workers, tree.root()});
    ProcessResult r = runProcess("/usr/bin/unshare", cmd);
    ASSERT_EQ(r.exitCode(), 0) << r.err;
    EXPECT_EQ(r.out, "100 B " + tree.path("top.bin") + "\n70 B " + bound +
                         "/x/y/in-bind.bin\n60 B " + tree.path("a/b/c/deep.bin") + "\n40 B " +
                         tree.path("a/b/c/d/e/f/g/deeper.bin") + "\n")
        << "workers " << workers;
  }
}

}  // namespace
}  // namespace sizemole::testing
