// End-to-end tests of the reporting options: filters, totals by extension, CSV, size on disk, one file system.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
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

constexpr int64_t kOld = 1640995200;   // 2022-01-01T00:00:00Z
constexpr int64_t kMid = 1700000000;   // 2023-11-14T22:13:20Z
constexpr int64_t kNew = 1717200000;   // 2024-06-01T00:00:00Z

// Runs a scan that must succeed; checks standard output exactly and the
// summary with its elapsed time masked as T.
void expectScan(const Args& args, const std::string& out, const std::string& summary,
                const RunOptions& opts = {}) {
  SCOPED_TRACE(::testing::PrintToString(args));
  ProcessResult r = runSizemole(args, opts);
  EXPECT_EQ(r.exitCode(), 0) << r.err;
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(scanSummary(r), summary);
}

// Files of every size, extension and age the filters tell apart; the
// children run with TZ=UTC, so dates are UTC midnights.
class FilterTree : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.file("big.iso", 3000000, kMid);
    tree.file("movies/a.MKV", 2000000, kNew);
    tree.file("movies/b.mkv", 1000, kOld);
    tree.file("docs/notes.txt", 5000, kNew);
    tree.file("docs/README", 100, kMid);
    tree.file(".bashrc", 50, kMid);
    tree.file("archive.tar.gz", 4096, kOld);
  }
  std::string at(const std::string& text) const { return withRoot(text, tree.root()); }
  Args args(Args extra) const {
    extra.insert(extra.begin(), {"-n", "20", "-workers", "1"});
    extra.push_back(tree.root());
    return extra;
  }
  TempTree tree;
  // 7 files in 3 directories, 5,010,246 bytes.
  static constexpr const char* kCounts = "7 files, 3 dirs, 4.8 MB scanned";
};

TEST_F(FilterTree, FiltersChooseTheFilesAndTheSummaryCountsTheMatches) {
  const struct {
    Args options;
    std::string out;
    int matched;
  } cases[] = {
      {{"-min-size", "4K"},  // at least: 4096 bytes are in
       "2.9 MB @ROOT@/big.iso\n1.9 MB @ROOT@/movies/a.MKV\n4.9 KB @ROOT@/docs/notes.txt\n"
       "4.0 KB @ROOT@/archive.tar.gz\n",
       4},
      {{"-min-size", "0"},
       "2.9 MB @ROOT@/big.iso\n1.9 MB @ROOT@/movies/a.MKV\n4.9 KB @ROOT@/docs/notes.txt\n"
       "4.0 KB @ROOT@/archive.tar.gz\n1000 B @ROOT@/movies/b.mkv\n100 B @ROOT@/docs/README\n"
       "50 B @ROOT@/.bashrc\n",
       7},
      {{"-ext", "mkv,.GZ"},
       "1.9 MB @ROOT@/movies/a.MKV\n4.0 KB @ROOT@/archive.tar.gz\n1000 B @ROOT@/movies/b.mkv\n", 3},
      {{"-ext", "tar.gz"}, "4.0 KB @ROOT@/archive.tar.gz\n", 1},
      {{"-ext", "bashrc"}, "", 0},
      {{"-newer", "2024-01-01"}, "1.9 MB @ROOT@/movies/a.MKV\n4.9 KB @ROOT@/docs/notes.txt\n", 2},
      {{"-older", "2023-01-01T00:00:00+01:00"},
       "4.0 KB @ROOT@/archive.tar.gz\n1000 B @ROOT@/movies/b.mkv\n", 2},
      // strictly after and strictly before
      {{"-newer", "2023-11-14T22:13:20Z"},
       "1.9 MB @ROOT@/movies/a.MKV\n4.9 KB @ROOT@/docs/notes.txt\n", 2},
      {{"-newer", "2022-06-01", "-older", "2024-01-01"},
       "2.9 MB @ROOT@/big.iso\n100 B @ROOT@/docs/README\n50 B @ROOT@/.bashrc\n", 3},
      {{"-min-size", "1M", "-ext", "iso,txt"}, "2.9 MB @ROOT@/big.iso\n", 1},
      {{"-ext", "zip"}, "", 0},
  };
  for (const auto& c : cases) {
    const std::string n = std::to_string(c.matched);
    expectScan(args(c.options), at(c.out),
               n + (c.matched == 1 ? " result" : " results") + " in T (" + kCounts + ", " + n +
                   " matched, 1 worker)");
  }
}

TEST_F(FilterTree, InDirectoryModeFiltersChooseTheFilesOfEachDirectory) {
  // Only directories holding a chosen file are reported, sized by those files.
  expectScan(args({"-dirs", "-ext", "mkv"}), at("1.9 MB @ROOT@/movies\n"),
             std::string("1 result in T (") + kCounts + ", 1 matched, 1 worker)");
  expectScan(args({"-dirs", "-older", "2023-01-01"}), at("4.0 KB @ROOT@\n1000 B @ROOT@/movies\n"),
             std::string("2 results in T (") + kCounts + ", 2 matched, 1 worker)");
  // -min-size applies to the directory's own size.
  expectScan(args({"-dirs", "-min-size", "2M"}), at("2.9 MB @ROOT@\n"),
             std::string("1 result in T (") + kCounts + ", 1 matched, 1 worker)");
  expectScan(args({"-dirs", "-min-size", "0"}),
             at("2.9 MB @ROOT@\n1.9 MB @ROOT@/movies\n5.0 KB @ROOT@/docs\n"),
             std::string("3 results in T (") + kCounts + ", 3 matched, 1 worker)");
}

TEST(CliFilters, AgesCountBackFromNow) {
  TempTree tree;
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  tree.file("fresh.log", 300, now - 10 * 86400);
  tree.file("stale.log", 200, now - 40 * 86400);
  tree.file("future.log", 100, now + 3600);
  expectScan({"-newer", "30d", "-workers", "1", tree.root()},
             "300 B " + tree.path("fresh.log") + "\n100 B " + tree.path("future.log") + "\n",
             "2 results in T (3 files, 1 dir, 600 B scanned, 2 matched, 1 worker)");
  expectScan({"-older", "4w", "-workers", "1", tree.root()}, "200 B " + tree.path("stale.log") + "\n",
             "1 result in T (3 files, 1 dir, 600 B scanned, 1 matched, 1 worker)");
}

TEST_F(FilterTree, TotalsByExtension) {
  const std::string all =
      "2.9 MB iso (1 file, 59.9%)\n"
      "1.9 MB mkv (2 files, 39.9%)\n"
      "4.9 KB txt (1 file, 0.1%)\n"
      "4.0 KB gz (1 file, 0.1%)\n"
      "150 B (none) (2 files, 0.0%)\n";
  expectScan(args({"-by-ext"}), all, std::string("5 results in T (") + kCounts + ", 1 worker)");
  expectScan({"-by-ext", "-n", "2", "-workers", "2", tree.root()}, all.substr(0, all.find("4.9 KB")),
             std::string("2 results in T (") + kCounts + ", 2 workers)");
  // Filters choose the files that are counted; the share stays one of all bytes.
  expectScan(args({"-by-ext", "-older", "2023-01-01"}),
             "4.0 KB gz (1 file, 0.1%)\n1000 B mkv (1 file, 0.0%)\n",
             std::string("2 results in T (") + kCounts + ", 2 matched, 1 worker)");
}

// Shares that read exactly: 600, 300 and 100 of 1,000 bytes.
class SharesTree : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.file("a.iso", 600, kMid);
    tree.file("b,\"c\".MKV", 300, kNew);
    tree.file("README", 100, kOld);
  }
  TempTree tree;
};

TEST_F(SharesTree, TotalsByExtensionAsJsonCsvAndHtml) {
  ProcessResult json = runSizemole({"-by-ext", "-json", "-workers", "1", tree.root()});
  ASSERT_EQ(json.exitCode(), 0) << json.err;
  EXPECT_EQ(maskJsonElapsed(json.out), withRoot(R"DOC({
  "scanned_roots": [
    "@ROOT@"
  ],
  "extensions": [
    {
      "ext": "iso",
      "size": 600,
      "files": 1,
      "share": 0.6
    },
    {
      "ext": "mkv",
      "size": 300,
      "files": 1,
      "share": 0.3
    },
    {
      "ext": "(none)",
      "size": 100,
      "files": 1,
      "share": 0.1
    }
  ],
  "stats": {
    "dirs": 1,
    "files": 3,
    "bytes": 1000,
    "errors": 0,
    "skipped": 0
  },
  "elapsed_seconds": E
}
)DOC", tree.root()));
  EXPECT_EQ(scanSummary(json), "3 results in T (3 files, 1 dir, 1000 B scanned, 1 worker)");

  ProcessResult csv = runSizemole({"-by-ext", "-csv", "-quiet", "-workers", "1", tree.root()});
  EXPECT_EQ(csv.exitCode(), 0) << csv.err;
  EXPECT_EQ(csv.out, "ext,size,files,share\niso,600,1,0.6\nmkv,300,1,0.3\n(none),100,1,0.1\n");
  EXPECT_EQ(csv.err, "");

  ProcessResult html = runSizemole({"-by-ext", "-html", "-quiet", "-workers", "1", tree.root()});
  EXPECT_EQ(html.exitCode(), 0) << html.err;
  EXPECT_NE(html.out.find("<title>sizemole - biggest file types</title>\n"), std::string::npos);
  EXPECT_NE(html.out.find("<table>\n"
                          "<tr><td class=\"size\">600 B</td><td class=\"path\">iso</td>"
                          "<td class=\"count\">1 file</td><td class=\"share\">60.0%</td></tr>\n"
                          "<tr><td class=\"size\">300 B</td><td class=\"path\">mkv</td>"
                          "<td class=\"count\">1 file</td><td class=\"share\">30.0%</td></tr>\n"
                          "<tr><td class=\"size\">100 B</td><td class=\"path\">(none)</td>"
                          "<td class=\"count\">1 file</td><td class=\"share\">10.0%</td></tr>\n"
                          "</table>\n"),
            std::string::npos)
      << html.out;
}

TEST_F(SharesTree, CsvOfFilesAndDirectories) {
  ProcessResult files = runSizemole({"-csv", "-workers", "1", tree.root()});
  EXPECT_EQ(files.exitCode(), 0) << files.err;
  EXPECT_EQ(files.out, withRoot("path,size,mod_time,is_dir\n"
                                "@ROOT@/a.iso,600,2023-11-14T22:13:20Z,false\n"
                                "\"@ROOT@/b,\"\"c\"\".MKV\",300,2024-06-01T00:00:00Z,false\n"
                                "@ROOT@/README,100,2022-01-01T00:00:00Z,false\n",
                                tree.root()));
  EXPECT_EQ(scanSummary(files), "3 results in T (3 files, 1 dir, 1000 B scanned, 1 worker)");

  ProcessResult dirs = runSizemole({"-csv", "-dirs", "-quiet", "-workers", "1", tree.root()});
  EXPECT_EQ(dirs.out, "path,size,mod_time,is_dir\n" + tree.root() + ",1000,0001-01-01T00:00:00Z,true\n");
  EXPECT_EQ(dirs.err, "");
}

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
                 "\n97.7 KB " + tree.path("sub/second.bin") + "\n97.7 KB " + tree.path("third.bin") +
                 "\n",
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
                                  " on disk, " + workers + (workers[0] == '1' ? " worker)" : " workers)"));
  }

  // The JSON document says which size it holds; the HTML heading too.
  ProcessResult json = runSizemole({"-allocated", "-json", "-quiet", "-workers", "1", tree.root()});
  EXPECT_EQ(json.out.rfind(withRoot("{\n  \"scanned_roots\": [\n    \"@ROOT@\"\n  ],\n"
                                    "  \"size_kind\": \"allocated\",\n  \"files\": [\n",
                                    tree.root()),
                           0),
            0u)
      << json.out;
  EXPECT_NE(json.out.find("\"bytes\": " + std::to_string(data + sparse) + ",\n"), std::string::npos);
  ProcessResult html = runSizemole({"-allocated", "-html", "-quiet", "-workers", "1", tree.root()});
  EXPECT_NE(html.out.find("<h1>" + kLine + " - size on disk</h1>\n"), std::string::npos) << html.out;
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
  expectScan({"-dirs", "-allocated", "-workers", "2", tree.root()},
             text::humanSize(data) + " " + tree.path("d") + "\n" + text::humanSize(small) + " " +
                 tree.path("e") + "\n0 B " + tree.root() + "\n",
             "3 results in T (3 files, 3 dirs, " + text::humanSize(data + small) +
                 " on disk, 2 workers)");
}

// ---- one file system --------------------------------------------------------

// Runs sizemole in a mount namespace of its own, where a fresh tmpfs is
// mounted on `mountPoint` and holds one file of 200 bytes. Skips the test
// where namespaces cannot be made (no privilege).
ProcessResult runWithTmpfs(const std::string& mountPoint, const Args& args) {
  Args cmd = {"-m", "sh", "-c",
              "mount -t tmpfs sizemole-test \"$1\" && truncate -s 200 \"$1/other-fs.bin\" && "
              "shift && exec \"$@\"",
              "sh", mountPoint, SIZEMOLE_EXE};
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
    EXPECT_EQ(scanSummary(xdev), std::string("2 results in T (2 files, 2 dirs, 150 B scanned, 1 skipped, ") +
                                     workers + (workers[0] == '1' ? " worker)" : " workers)"));
  }

  // A root on the other file system is walked all the same.
  ProcessResult inside = runWithTmpfs(mnt, {"-xdev", "-workers", "1", mnt});
  EXPECT_EQ(inside.out, "200 B " + mnt + "/other-fs.bin\n");
  EXPECT_EQ(scanSummary(inside), "1 result in T (1 file, 1 dir, 200 B scanned, 1 worker)");
}

}  // namespace
}  // namespace sizemole::testing
