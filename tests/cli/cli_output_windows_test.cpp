// End-to-end tests of the command line's scan output on Windows: drive and
// backslash paths in text, JSON and HTML, the default root C:\, attributes,
// names outside ASCII on the command line, paths beyond MAX_PATH.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/run_process.h"
#include "report/writers.h"
#include "scan/result.h"
#include "support/tree.h"

namespace sizemole::testing {
namespace {

using Args = std::vector<std::string>;

constexpr int64_t kTime = 1700000000;  // 2023-11-14T22:13:20Z

// A path as a JSON string holds it: every backslash doubled.
std::string json(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

class WindowsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.file("big.bin", 3000000, kTime);
    tree.file("sub/deep/x.dat", 1048576, kTime, 250000000);
    tree.file("My Files/a b.txt", 2048, kTime);
    tree.file("small.txt", 10, kTime);
    tree.dir("emptydir");
  }
  TempTree tree;
};

TEST_F(WindowsTree, TextLinesHoldDrivePathsWithBackslashes) {
  ASSERT_EQ(tree.root().substr(1, 2), ":\\");
  expectScan({"-workers", "2", tree.root()},
             "2.9 MB " + tree.path("big.bin") + "\n" + "1.0 MB " + tree.path("sub/deep/x.dat") +
                 "\n" + "2.0 KB " + tree.path("My Files/a b.txt") + "\n" + "10 B " +
                 tree.path("small.txt") + "\n",
             "4 results in T (4 files, 5 dirs, 3.9 MB scanned, 2 workers)");
  expectScan({"-dirs", "-n", "2", "-workers", "1", tree.root()},
             "2.9 MB " + tree.root() + "\n" + "1.0 MB " + tree.path("sub/deep") + "\n",
             "2 results in T (4 files, 5 dirs, 3.9 MB scanned, 1 worker)");
}

TEST_F(WindowsTree, RelativeRootsWithEitherSlashResolveToCleanPaths) {
  for (const char* root : {".\\sub\\\\deep\\..\\deep\\", "./sub//deep/../deep/", "sub\\deep\\."}) {
    expectScan({"-workers", "1", root}, "1.0 MB " + tree.path("sub/deep/x.dat") + "\n",
               "1 result in T (1 file, 1 dir, 1.0 MB scanned, 1 worker)", inDir(tree.root()));
  }
}

TEST_F(WindowsTree, JsonDoublesTheBackslashes) {
  ProcessResult r =
      runSizemole({"-json", "-quiet", "-n", "2", "-workers", "1", "sub"}, inDir(tree.root()));
  EXPECT_EQ(r.exitCode(), 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(maskJsonElapsed(r.out), R"({
  "scanned_roots": [
    "sub"
  ],
  "files": [
    {
      "path": ")" + json(tree.path("sub/deep/x.dat")) +
                                        R"(",
      "size": 1048576,
      "mod_time": "2023-11-14T22:13:20.25Z"
    }
  ],
  "stats": {
    "dirs": 2,
    "files": 1,
    "bytes": 1048576,
    "errors": 0,
    "skipped": 0
  },
  "elapsed_seconds": E
}
)");
}

TEST_F(WindowsTree, HtmlLinksAreFileUrlsOfTheDrivePaths) {
  ProcessResult r = runSizemole({"-html", "-quiet", "-n", "3", "-workers", "1", tree.root()});
  EXPECT_EQ(r.exitCode(), 0);
  // C:\x\My Files\a b.txt becomes file:///C:/x/My%20Files/a%20b.txt.
  std::string url = "file:///" + tree.root();
  std::replace(url.begin(), url.end(), '\\', '/');
  EXPECT_NE(r.out.find("<a href=\"" + url + "/My%20Files/a%20b.txt\">" +
                       tree.path("My Files/a b.txt") + "</a>"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("<p class=\"meta\">Scanned: " + tree.root() + "</p>"), std::string::npos);
}

TEST(WindowsHtml, NetworkPathsBecomeFourSlashUrls) {
  // No share can be mounted here: the report is written for a result list.
  ScanReport report;
  report.roots = {"\\\\server\\share"};
  report.results = {
      Result{"\\\\server\\share\\a#b.txt", 10, FileTime::fromUnix(kTime, 0), false},
      Result{"C:\\M\xC3\xBCll\\x y.bin", 5, FileTime::fromUnix(kTime, 0), false},
      Result{"\\\\?\\UNC\\server\\share\\c.txt", 1, FileTime::fromUnix(kTime, 0), false}};
  StringSink out;
  ASSERT_FALSE(writeHTML(out, report));
  EXPECT_NE(out.text.find("href=\"file:////server/share/a%23b.txt\""), std::string::npos)
      << out.text;
  // The device form of a share names its server as the URL's host.
  EXPECT_NE(
      out.text.find("<a href=\"file://server/share/c.txt\">\\\\?\\UNC\\server\\share\\c.txt</a>"),
      std::string::npos)
      << out.text;
  EXPECT_NE(out.text.find("href=\"file:///C:/M%C3%BCll/x%20y.bin\""), std::string::npos)
      << out.text;
}

TEST(WindowsRoots, AnEmptyRootScansDriveC) {
  // Drive C: of the test's Wine prefix (or of the machine) is scanned from
  // its root: every path starts with C:\ and no separator is doubled.
  ProcessResult r = runSizemole({"-json", "-quiet", "-n", "5", ""});
  ASSERT_EQ(r.exitCode(), 0) << r.err;
  EXPECT_EQ(r.out.rfind("{\n  \"scanned_roots\": [\n    \"C:\\\\\"\n  ],\n", 0), 0u)
      << r.out.substr(0, 200);
  const std::regex path(R"re("path": "([^"]*)")re");
  int n = 0;
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), path);
       it != std::sregex_iterator(); ++it, ++n) {
    const std::string p = (*it)[1].str();
    EXPECT_EQ(p.rfind("C:\\\\", 0), 0u) << p;
    EXPECT_EQ(p.find("\\\\\\\\"), std::string::npos) << p;
  }
  EXPECT_EQ(n, 5);
}

TEST(WindowsAttributes, SkipHiddenLeavesHiddenAndSystemEntriesOut) {
  TempTree tree;
  tree.file("visible.bin", 1000);
  tree.file("secret.bin", 9000);
  tree.setAttributes("secret.bin", FILE_ATTRIBUTE_HIDDEN);
  tree.file("sys/big", 50000);
  tree.setAttributes("sys", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM);
  tree.file("sub/x", 10);
  expectScan({"-workers", "1", tree.root()},
             "48.8 KB " + tree.path("sys/big") + "\n" + "8.8 KB " + tree.path("secret.bin") + "\n" +
                 "1000 B " + tree.path("visible.bin") + "\n" + "10 B " + tree.path("sub/x") + "\n",
             "4 results in T (4 files, 3 dirs, 58.6 KB scanned, 1 worker)");
  expectScan({"-skip-hidden", "-workers", "1", tree.root()},
             "1000 B " + tree.path("visible.bin") + "\n" + "10 B " + tree.path("sub/x") + "\n",
             "2 results in T (2 files, 2 dirs, 1010 B scanned, 2 skipped, 1 worker)");
}

TEST(WindowsNames, RootsOutsideAsciiAndWithBlanksPassThroughTheCommandLine) {
  // The argument travels as UTF-16 in the command line; the output is UTF-8
  // bytes on the pipe whatever the code page.
  TempTree tree;
  const std::string name = "M\xC3\xBCll & \"more\" \xE6\x97\xA5\xE6\x9C\xAC";
  tree.file("with blank \xC3\xA4/caf\xC3\xA9 \xF0\x9F\x98\x80.txt", 600);
  // A trailing backslash, which the quoting must keep from escaping the
  // closing quote.
  expectScan({"-workers", "1", tree.path("with blank \xC3\xA4") + "\\"},
             "600 B " + tree.path("with blank \xC3\xA4/caf\xC3\xA9 \xF0\x9F\x98\x80.txt") + "\n",
             "1 result in T (1 file, 1 dir, 600 B scanned, 1 worker)");
  // Quotes are no name characters on Windows, but they reach the program
  // as given: the root is refused under its exact text.
  ProcessResult r = runSizemole({"-quiet", name}, inDir(tree.root()));
  EXPECT_EQ(r.err, kLine + "\nerror: search root " + name +
                       " contains a quote; drop the backslash before the closing quote\n" +
                       kUsageLines);
  EXPECT_EQ(r.exitCode(), 1);
}

TEST(WindowsLongPaths, TreesDeeperThanMaxPathAreScannedWithoutError) {
  TempTree tree;
  std::string rel;
  while (tree.path(rel).size() < 300) rel += (rel.empty() ? "" : "/") + std::string(50, 'n');
  tree.file(rel + "/far.bin", 3000);
  ASSERT_GT(tree.path(rel + "/far.bin").size(), 300u);
  expectScan({"-workers", "2", tree.root()}, "2.9 KB " + tree.path(rel + "/far.bin") + "\n",
             "1 result in T (1 file, " +
                 std::to_string(2 + std::count(rel.begin(), rel.end(), '/')) +
                 " dirs, 2.9 KB scanned, 2 workers)");
  // Given as the root itself.
  expectScan({"-dirs", "-quiet", tree.path(rel)}, "2.9 KB " + tree.path(rel) + "\n", "");
}

TEST(WindowsExitStatus, ZeroForAScanOneForAnyFailure) {
  TempTree tree;
  tree.file("f.bin", 1);
  EXPECT_EQ(runSizemole({"-quiet", tree.root()}).exitCode(), 0);
  EXPECT_EQ(runSizemole({"-version"}).exitCode(), 0);
  EXPECT_EQ(runSizemole({"--identify"}).exitCode(), 0);
  EXPECT_EQ(runSizemole({"-bogus"}).exitCode(), 1);
  EXPECT_EQ(runSizemole({tree.path("f.bin")}).exitCode(), 1);
  EXPECT_EQ(runSizemole({tree.path("nothing")}).exitCode(), 1);
  EXPECT_EQ(runSizemole({"-exclude", "[", tree.root()}).exitCode(), 1);
}

}  // namespace
}  // namespace sizemole::testing
