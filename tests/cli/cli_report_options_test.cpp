// End-to-end tests of the reporting options on every system: filters,
// totals by extension, CSV.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/run_process.h"
#include "platform/path.h"
#include "support/tree.h"

namespace sizemole::testing {
namespace {

using Args = std::vector<std::string>;

// `text` with its paths' "/" written as the system's separator (the texts
// hold no other "/").
std::string native(std::string text) {
  // Where the separator is already "/" this changes nothing; with a backslash separator,
  // "movies/a.MKV" becomes "movies\a.MKV".
  for (char& c : text)
    if (c == '/') c = kPathSeparator;
  return text;
}

// A path as a JSON string holds it (the test trees' paths need no other escape).
std::string inJson(const std::string& path) {
  std::string out;
  for (char c : path) {
    // A backslash is an escape character in JSON, so one in a path is written twice: "C:\t"
    // becomes "C:\\t". A quote or control character in a path would need escaping too and is not
    // handled here.
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

constexpr int64_t kOld = 1640995200;  // 2022-01-01T00:00:00Z
// Not a midnight, so a filter given this exact second can show whether files of the same second
// are in or out.
constexpr int64_t kMid = 1700000000;  // 2023-11-14T22:13:20Z
constexpr int64_t kNew = 1717200000;  // 2024-06-01T00:00:00Z

// Files of every size, extension and age the filters tell apart; the
// children run with TZ=UTC, so dates are UTC midnights.
class FilterTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sizes all differ, so a report sorted by size has one possible order. Changing a size
    // here also changes the totals, shares and rounded figures that the tests below spell out.
    tree.file("big.iso", 3000000, kMid);
    // The upper-case extension must match "-ext mkv" and share one row with b.mkv in the totals by
    // extension.
    tree.file("movies/a.MKV", 2000000, kNew);
    tree.file("movies/b.mkv", 1000, kOld);
    tree.file("docs/notes.txt", 5000, kNew);
    tree.file("docs/README", 100, kMid);
    // A name whose one dot comes first has no extension: "-ext bashrc" finds nothing, and the
    // totals put this file under "(none)" with README.
    tree.file(".bashrc", 50, kMid);
    // Exactly 4K, to test the inclusive bound of -min-size. The name matches both "gz" and
    // "tar.gz" as a filter, but the totals by extension count it under "gz".
    tree.file("archive.tar.gz", 4096, kOld);
  }
  // The separators are converted before the root is put in, so the root's own text is left as it
  // is.
  std::string at(const std::string& text) const { return withRoot(native(text), tree.root()); }
  // The options are taken by value, so the caller's list stays unchanged while the common ones are
  // added around it.
  Args args(Args extra) const {
    // The limit of 20 is above the 7 files, so a missing line is due to a filter and not to the
    // limit. The single worker is what the expected summaries name.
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
    // Also the number of result lines, since the limit cuts nothing off; the loop uses it for both
    // figures of the summary.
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
       "1.9 MB @ROOT@/movies/a.MKV\n4.0 KB @ROOT@/archive.tar.gz\n1000 B @ROOT@/movies/b.mkv\n",
       3},
      {{"-ext", "tar.gz"}, "4.0 KB @ROOT@/archive.tar.gz\n", 1},
      {{"-ext", "bashrc"}, "", 0},
      {{"-newer", "2024-01-01"}, "1.9 MB @ROOT@/movies/a.MKV\n4.9 KB @ROOT@/docs/notes.txt\n", 2},
      {{"-older", "2023-01-01T00:00:00+01:00"},
       "4.0 KB @ROOT@/archive.tar.gz\n1000 B @ROOT@/movies/b.mkv\n",
       2},
      // strictly after and strictly before
      {{"-newer", "2023-11-14T22:13:20Z"},
       "1.9 MB @ROOT@/movies/a.MKV\n4.9 KB @ROOT@/docs/notes.txt\n",
       2},
      {{"-newer", "2022-06-01", "-older", "2024-01-01"},
       "2.9 MB @ROOT@/big.iso\n100 B @ROOT@/docs/README\n50 B @ROOT@/.bashrc\n",
       3},
      {{"-min-size", "1M", "-ext", "iso,txt"}, "2.9 MB @ROOT@/big.iso\n", 1},
      {{"-ext", "zip"}, "", 0},
  };
  for (const auto& c : cases) {
    const std::string n = std::to_string(c.matched);
    // The counts of files, directories and bytes stay those of the whole tree whatever the filter.
    // The matched count appears even for "-min-size 0", which leaves nothing out.
    expectScan(args(c.options), at(c.out),
               n + (c.matched == 1 ? " result" : " results") + " in T (" + kCounts + ", " + n +
                   " matched, 1 worker)");
  }
}

// A directory's size covers its own files and not those below it, and the matched count is one of
// directories: movies holds two mkv files but counts as 1.
TEST_F(FilterTree, InDirectoryModeFiltersChooseTheFilesOfEachDirectory) {
  // Only directories holding a chosen file are reported, sized by those files.
  expectScan(args({"-dirs", "-ext", "mkv"}), at("1.9 MB @ROOT@/movies\n"),
             std::string("1 result in T (") + kCounts + ", 1 matched, 1 worker)");
  // The root is sized by archive.tar.gz alone (4096 bytes) and movies by b.mkv alone (1000 bytes);
  // docs holds no file that old and is missing.
  expectScan(args({"-dirs", "-older", "2023-01-01"}), at("4.0 KB @ROOT@\n1000 B @ROOT@/movies\n"),
             std::string("2 results in T (") + kCounts + ", 2 matched, 1 worker)");
  // -min-size applies to the directory's own size.
  expectScan(args({"-dirs", "-min-size", "2M"}), at("2.9 MB @ROOT@\n"),
             std::string("1 result in T (") + kCounts + ", 1 matched, 1 worker)");
  // The root's own files make 3,000,000 + 4,096 + 50 = 3,004,146 bytes. With movies at 2,001,000
  // bytes, the 2M limit above (2,097,152) falls between the two.
  expectScan(args({"-dirs", "-min-size", "0"}),
             at("2.9 MB @ROOT@\n1.9 MB @ROOT@/movies\n5.0 KB @ROOT@/docs\n"),
             std::string("3 results in T (") + kCounts + ", 3 matched, 1 worker)");
}

TEST(CliFilters, AgesCountBackFromNow) {
  TempTree tree;
  // The ages are days away from the limits tested, so the time that passes between this reading
  // and the scan cannot change the outcome.
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  tree.file("fresh.log", 300, now - 10 * 86400);
  tree.file("stale.log", 200, now - 40 * 86400);
  // A time still to come counts as newer than any age, so this file passes "-newer 30d" and fails
  // "-older 4w" (28 days).
  tree.file("future.log", 100, now + 3600);
  expectScan({"-newer", "30d", "-workers", "1", tree.root()},
             "300 B " + tree.path("fresh.log") + "\n100 B " + tree.path("future.log") + "\n",
             "2 results in T (3 files, 1 dir, 600 B scanned, 2 matched, 1 worker)");
  expectScan({"-older", "4w", "-workers", "1", tree.root()},
             "200 B " + tree.path("stale.log") + "\n",
             "1 result in T (3 files, 1 dir, 600 B scanned, 1 matched, 1 worker)");
}

TEST_F(FilterTree, TotalsByExtension) {
  // The two mkv files add up to 2,001,000 of 5,010,246 bytes, which is 39.9%. The "(none)" row is
  // 150 bytes, too small a share to show as more than 0.0%.
  const std::string all =
      "2.9 MB iso (1 file, 59.9%)\n"
      "1.9 MB mkv (2 files, 39.9%)\n"
      "4.9 KB txt (1 file, 0.1%)\n"
      "4.0 KB gz (1 file, 0.1%)\n"
      "150 B (none) (2 files, 0.0%)\n";
  expectScan(args({"-by-ext"}), all, std::string("5 results in T (") + kCounts + ", 1 worker)");
  // The expected text is cut before the third row, and the two rows left keep their shares of the
  // whole tree. The arguments are written out because args() would set another limit and one
  // worker.
  expectScan({"-by-ext", "-n", "2", "-workers", "2", tree.root()},
             all.substr(0, all.find("4.9 KB")),
             std::string("2 results in T (") + kCounts + ", 2 workers)");
  // Filters choose the files that are counted; the share stays one of all bytes.
  expectScan(args({"-by-ext", "-older", "2023-01-01"}),
             "4.0 KB gz (1 file, 0.1%)\n1000 B mkv (1 file, 0.0%)\n",
             std::string("2 results in T (") + kCounts + ", 2 matched, 1 worker)");
}

// A name CSV must quote: a comma, and double quotes where names may hold
// them (not on Windows); as the CSV field holds it, quotes doubled.
const std::string kQuotedName = kPathSeparator == '/' ? "b,\"c\".MKV" : "b,c.MKV";
// The outer quotes are not part of this text: they enclose the whole path, root included, so the
// test that uses it writes them.
const std::string kQuotedCsv = kPathSeparator == '/' ? "b,\"\"c\"\".MKV" : "b,c.MKV";

// Shares that read exactly: 600, 300 and 100 of 1,000 bytes.
class SharesTree : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.file("a.iso", 600, kMid);
    tree.file(kQuotedName, 300, kNew);
    tree.file("README", 100, kOld);
  }
  TempTree tree;
};

TEST_F(SharesTree, TotalsByExtensionAsJsonCsvAndHtml) {
  ProcessResult json = runSizemole({"-by-ext", "-json", "-workers", "1", tree.root()});
  ASSERT_EQ(json.exitCode(), 0) << json.err;
  // The elapsed time differs from run to run, so it is masked as E before the whole document is
  // compared.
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
)DOC",
                                                inJson(tree.root())));
  EXPECT_EQ(scanSummary(json), "3 results in T (3 files, 1 dir, 1000 B scanned, 1 worker)");

  ProcessResult csv = runSizemole({"-by-ext", "-csv", "-quiet", "-workers", "1", tree.root()});
  EXPECT_EQ(csv.exitCode(), 0) << csv.err;
  // CSV, like JSON, gives sizes in plain bytes and shares as fractions (0.6), where the HTML table
  // below has "600 B" and "60.0%".
  EXPECT_EQ(csv.out, "ext,size,files,share\niso,600,1,0.6\nmkv,300,1,0.3\n(none),100,1,0.1\n");
  EXPECT_EQ(csv.err, "");

  ProcessResult html = runSizemole({"-by-ext", "-html", "-quiet", "-workers", "1", tree.root()});
  EXPECT_EQ(html.exitCode(), 0) << html.err;
  EXPECT_NE(html.out.find("<title>sizemole - biggest file types</title>\n"), std::string::npos);
  // The search text runs from the opening to the closing table tag, so an extra, missing or
  // reordered row makes it fail.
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
  // The times are those set in SetUp, written in UTC. The comma in the second name forces quotes
  // on every system, while the other two paths stay bare as long as the root needs no quoting.
  EXPECT_EQ(files.out, withRoot(native("path,size,mod_time,is_dir\n"
                                       "@ROOT@/a.iso,600,2023-11-14T22:13:20Z,false\n"
                                       "\"@ROOT@/" +
                                       kQuotedCsv +
                                       "\",300,2024-06-01T00:00:00Z,false\n"
                                       "@ROOT@/README,100,2022-01-01T00:00:00Z,false\n"),
                                tree.root()));
  EXPECT_EQ(scanSummary(files), "3 results in T (3 files, 1 dir, 1000 B scanned, 1 worker)");

  ProcessResult dirs = runSizemole({"-csv", "-dirs", "-quiet", "-workers", "1", tree.root()});
  // The size is the sum 600 + 300 + 100. A directory row carries the date 0001-01-01 instead of a
  // time taken from its files.
  EXPECT_EQ(dirs.out,
            "path,size,mod_time,is_dir\n" + tree.root() + ",1000,0001-01-01T00:00:00Z,true\n");
  EXPECT_EQ(dirs.err, "");
}

}  // namespace
}  // namespace sizemole::testing
