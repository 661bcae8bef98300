// End-to-end tests of the command line's scan output: text lines, summary, JSON and HTML.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/run_process.h"
#include "support/html_report.h"
#include "support/tree.h"

namespace sizemole::testing {
namespace {

using Args = std::vector<std::string>;

// Whole seconds only: a test that needs a fraction passes the nanoseconds to the tree as a
// separate argument, so the same constant serves for both forms of mod_time.
constexpr int64_t kTime = 1700000000;  // 2023-11-14T22:13:20Z

// A tree whose files exercise every part of the report order.
class SizesTree : public ::testing::Test {
 protected:
  // The sizes add up to 3000000 + 1048576 + 4 * 2048 + 10 = 4056778 bytes, shown as 3.9 MB. The
  // five directories are the root, sub, sub/deep, B and emptydir. Changing an entry here shifts
  // the summaries expected by several tests below.
  void SetUp() override {
    tree.file("big.bin", 3000000);
    tree.file("sub/deep/x.dat", 1048576);
    tree.file("b.txt", 2048);
    tree.file("a.txt", 2048);
    tree.file("B/c.txt", 2048);
    tree.file("A.txt", 2048);
    tree.file("small.txt", 10);
    tree.file("empty.txt", 0);
    tree.dir("emptydir");
  }
  // Puts this tree's root in place of the @ROOT@ marker, so expected output can be written without
  // knowing where the temporary directory lies.
  std::string at(const std::string& text) const { return withRoot(text, tree.root()); }
  TempTree tree;
};

TEST_F(SizesTree, TextLinesComeBiggestFirstThenByCaseFoldedPathThenBytes) {
  // The four files of 2048 bytes settle the tie rules. A.txt and a.txt fold to the same text, so
  // bytes decide and 'A' (0x41) precedes 'a' (0x61). The folded b.txt precedes b/c.txt because '.'
  // (0x2E) sorts below '/' (0x2F); plain byte order would have put B/c.txt before a.txt.
  const std::string all =
      at("2.9 MB @ROOT@/big.bin\n"
         "1.0 MB @ROOT@/sub/deep/x.dat\n"
         "2.0 KB @ROOT@/A.txt\n"
         "2.0 KB @ROOT@/a.txt\n"
         "2.0 KB @ROOT@/b.txt\n"
         "2.0 KB @ROOT@/B/c.txt\n"
         "10 B @ROOT@/small.txt\n"
         "0 B @ROOT@/empty.txt\n");
  expectScan({"-workers", "2", tree.root()}, all,
             "8 results in T (8 files, 5 dirs, 3.9 MB scanned, 2 workers)");
  // The summary counts the whole walk, not only what -n keeps.
  expectScan({"-n", "2", "-workers", "2", tree.root()},
             at("2.9 MB @ROOT@/big.bin\n1.0 MB @ROOT@/sub/deep/x.dat\n"),
             "2 results in T (8 files, 5 dirs, 3.9 MB scanned, 2 workers)");
  // Six results end right before the line of small.txt, so the expected text is the full listing
  // cut at that line. The empty last argument states that -quiet leaves no summary.
  expectScan({"-n", "6", "-quiet", tree.root()}, all.substr(0, all.find(at("10 B @ROOT@"))), "");
}

TEST_F(SizesTree, DefaultWorkerCountIsProcessorsMinusOne) {
  // The expected count comes from the affinity mask, not from the number of processors in the
  // machine. A child process inherits the mask, so the test also holds where the run is pinned to
  // a few processors.
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  // A single processor still gives one worker: max(1, 1 - 1) = 1, while 8 processors give 7. The
  // singular wording below is needed for both one and two processors.
  const int64_t workers = std::max(1, CPU_COUNT(&set) - 1);
  const std::string tail = workers == 1 ? "1 worker)" : std::to_string(workers) + " workers)";
  expectScan({"-n", "1", tree.root()}, at("2.9 MB @ROOT@/big.bin\n"),
             "1 result in T (8 files, 5 dirs, 3.9 MB scanned, " + tail);
}

TEST_F(SizesTree, RelativeRootsGiveAbsoluteCleanedPaths) {
  // The scan starts at sub/deep itself, so only that directory and its one file are counted. The
  // doubled slash, the ".." step and the trailing slash must all be gone from the printed path.
  expectScan({"-workers", "1", "./sub//deep/../deep/"}, at("1.0 MB @ROOT@/sub/deep/x.dat\n"),
             "1 result in T (1 file, 1 dir, 1.0 MB scanned, 1 worker)", inDir(tree.root()));
  // Here the working directory is the one spelled with "..", and the root is just a dot; the
  // result must still be the plain path below the tree's root.
  expectScan({"-n", "1", "-quiet", "."}, at("2.9 MB @ROOT@/big.bin\n"), "",
             inDir(tree.path("sub/..")));
}

TEST_F(SizesTree, OptionsAfterTheRootCountLikeOptionsBefore) {
  // The three runs ask for the same scan and differ only in where the options stand and how they
  // are spelled: one or two dashes, value after a blank or after an equals sign. The first run is
  // the reference for the other two.
  ProcessResult before = runSizemole({"-n", "2", "-json", "-workers", "1", tree.root()});
  ProcessResult after = runSizemole({tree.root(), "-n", "2", "-json", "-workers", "1"});
  ProcessResult mixed = runSizemole({"--n=2", tree.root(), "--json", "-workers=1"});
  ASSERT_EQ(before.exitCode(), 0);
  EXPECT_EQ(after.exitCode(), 0);
  EXPECT_EQ(mixed.exitCode(), 0);
  // Pins the reference to real content: x.dat is the second biggest file, so -n 2 must list it.
  // Without this check three equally wrong outputs would compare as equal.
  EXPECT_NE(before.out.find("\"path\": \"" + tree.path("sub/deep/x.dat") + "\""),
            std::string::npos);
  // The elapsed time differs from run to run, so it is masked on both sides before the comparison.
  EXPECT_EQ(maskJsonElapsed(after.out), maskJsonElapsed(before.out));
  EXPECT_EQ(maskJsonElapsed(mixed.out), maskJsonElapsed(before.out));
  EXPECT_EQ(scanSummary(after), scanSummary(before));
  EXPECT_EQ(scanSummary(mixed), scanSummary(before));
}

TEST_F(SizesTree, DirectoryModeReportsOwnFileSums) {
  // A directory's size covers the files directly in it, not those further down. That is why sub
  // shows 0 B although sub/deep below it holds 1 MB, and why the root has 3006154 bytes and not
  // the full 4056778. The two empty sums tie and fall back to path order.
  expectScan({"-dirs", "-workers", "2", tree.root()},
             at("2.9 MB @ROOT@\n"
                "1.0 MB @ROOT@/sub/deep\n"
                "2.0 KB @ROOT@/B\n"
                "0 B @ROOT@/emptydir\n"
                "0 B @ROOT@/sub\n"),
             "5 results in T (8 files, 5 dirs, 3.9 MB scanned, 2 workers)");
  // sub and sub/deep are both walked and counted, but -n 1 keeps only the bigger one in the
  // listing.
  expectScan({"-dirs", "-n", "1", "-workers", "1", tree.path("sub")},
             at("1.0 MB @ROOT@/sub/deep\n"),
             "1 result in T (1 file, 2 dirs, 1.0 MB scanned, 1 worker)");
}

TEST(CliSummary, SingularAndPluralWords) {
  TempTree one;
  one.file("only.bin", 10);
  // Each of the four counts is one here, so each word must be singular. The runs on the empty tree
  // below show that zero takes the plural.
  expectScan({"-workers", "1", one.root()}, "10 B " + one.path("only.bin") + "\n",
             "1 result in T (1 file, 1 dir, 10 B scanned, 1 worker)");

  TempTree none;
  expectScan({"-workers", "3", none.root()}, "",
             "0 results in T (0 files, 1 dir, 0 B scanned, 3 workers)");
  // An empty subdirectory changes only the directory count, from 1 to 2; without -dirs it yields
  // no result line.
  none.dir("x");
  expectScan({"-workers", "1", none.root()}, "",
             "0 results in T (0 files, 2 dirs, 0 B scanned, 1 worker)");
}

TEST(CliSums, SizesBeyondTheLargestSumStopThere) {
  // Three sparse files of 2^63 - 1 bytes need a tmpfs, mounted in a mount
  // namespace of the child's own so that nothing outlives it.
  if (runProcess("/usr/bin/unshare", {"-m", "--propagation", "private", "true"}).exitCode() != 0)
    GTEST_SKIP() << "no mount namespace of its own for a child here (needs root)";
  TempTree tree;
  // The shell gets the tree's root as $1 and the program as $2. The mount covers the root only
  // inside the child's namespace. set -e ends the script at the first failed step, and exec puts
  // sizemole in the shell's place, so the exit status checked below is that of the scan.
  const std::string script =
      "set -e; mount -t tmpfs sizemole-test \"$1\"; mkdir \"$1/big\"; "
      "truncate -s 9223372036854775807 \"$1/big/a\" \"$1/big/b\" \"$1/big/c\"; "
      "truncate -s 5 \"$1/small\"; exec \"$2\" -dirs -json -workers 2 \"$1\"";
  // The "sh" after the script fills $0; without it the root would land there and each argument
  // would be off by one.
  ProcessResult r = runProcess("/usr/bin/unshare", {"-m", "--propagation", "private", "sh", "-c",
                                                    script, "sh", tree.root(), SIZEMOLE_EXE});
  ASSERT_EQ(r.exitCode(), 0) << r.err;
  // One file already has the largest int64_t value, so adding the second would overflow. The sum
  // for big and the total in "bytes" both stay at that limit, and the 5 bytes of small do not move
  // the total. The root's own sum stays 5, so the limit of one directory does not spill into
  // another.
  EXPECT_EQ(maskJsonElapsed(r.out), withRoot(R"({
  "scanned_roots": [
    "@ROOT@"
  ],
  "files": [
    {
      "path": "@ROOT@/big",
      "size": 9223372036854775807,
      "mod_time": "0001-01-01T00:00:00Z",
      "is_dir": true
    },
    {
      "path": "@ROOT@",
      "size": 5,
      "mod_time": "0001-01-01T00:00:00Z",
      "is_dir": true
    }
  ],
  "stats": {
    "dirs": 2,
    "files": 4,
    "bytes": 9223372036854775807,
    "errors": 0,
    "skipped": 0
  },
  "elapsed_seconds": E
}
)",
                                             tree.root()));
  // The limit is 2^63 - 1 bytes and a PB is 2^50 bytes, so the quotient rounds to 2^13 = 8192.0.
  EXPECT_EQ(scanSummary(r), "2 results in T (4 files, 2 dirs, 8192.0 PB scanned, 2 workers)");
}

// The pattern list also covers its own syntax: blanks around a name are dropped and the empty item
// between two commas matches nothing. Four directories are skipped: node_modules,
// src/Node_Modules, Cache.TMP and build1. Six are read: the root, src, lib, a.tmp.old, build and
// build10.
TEST(CliExclude, NamesAndPatternsLeaveDirectoriesOutAtAnyDepth) {
  TempTree tree;
  tree.file("keep.bin", 5000);
  tree.file("node_modules/a.bin", 100);
  // Differs from the pattern in case and lies one level down; it must be left out all the same.
  tree.file("src/Node_Modules/b.bin", 200);
  tree.file("lib/node_modules", 300);  // a file of that name is counted
  tree.file("Cache.TMP/c.bin", 400);
  // Stays in, since *.TMP has to match the whole name and this one goes on after ".tmp".
  tree.file("a.tmp.old/d.bin", 500);
  // The question mark stands for exactly one character: build1 matches, while build has none too
  // few and build10 one too many.
  tree.file("build1/e.bin", 600);
  tree.file("build/f.bin", 700);
  tree.file("build10/g.bin", 800);
  // The root's own name matches the last pattern; the root is read anyway.
  expectScan(
      {"-exclude", " node_modules ,*.TMP,,build?, sizemole-test-*", "-workers", "1", tree.root()},
      "4.9 KB " + tree.path("keep.bin") + "\n" + "800 B " + tree.path("build10/g.bin") + "\n" +
          "700 B " + tree.path("build/f.bin") + "\n" + "500 B " + tree.path("a.tmp.old/d.bin") +
          "\n" + "300 B " + tree.path("lib/node_modules") + "\n",
      "5 results in T (5 files, 6 dirs, 7.1 KB scanned, 4 skipped, 1 worker)");
}

TEST(CliHidden, SkipHiddenLeavesDotEntriesOutButNotTheRoot) {
  TempTree tree;
  tree.file("visible.bin", 1000);
  tree.file(".hidden.bin", 9000);
  tree.file(".git/objects/big", 50000);
  tree.file("sub/.dotfile", 100);
  tree.file("sub/x", 10);
  expectScan({"-workers", "1", tree.root()},
             "48.8 KB " + tree.path(".git/objects/big") + "\n" + "8.8 KB " +
                 tree.path(".hidden.bin") + "\n" + "1000 B " + tree.path("visible.bin") + "\n" +
                 "100 B " + tree.path("sub/.dotfile") + "\n" + "10 B " + tree.path("sub/x") + "\n",
             "5 results in T (5 files, 4 dirs, 58.7 KB scanned, 1 worker)");
  // Three entries are skipped: .hidden.bin, .git and sub/.dotfile. A hidden directory counts once
  // and is not entered, so .git/objects and its file appear in no count.
  expectScan({"-skip-hidden", "-workers", "1", tree.root()},
             "1000 B " + tree.path("visible.bin") + "\n" + "10 B " + tree.path("sub/x") + "\n",
             "2 results in T (2 files, 2 dirs, 1010 B scanned, 3 skipped, 1 worker)");
  // Given as the root, .git is read in spite of its dot, and no skipped part shows up in the
  // summary.
  expectScan({"-skip-hidden", "-workers", "1", tree.path(".git")},
             "48.8 KB " + tree.path(".git/objects/big") + "\n",
             "1 result in T (1 file, 2 dirs, 48.8 KB scanned, 1 worker)");
}

class LinksTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // The nanoseconds make a quarter second, which the JSON test below expects as ".25" for both
    // the target and the link to it.
    tree.file("target.bin", 4096, kTime, 250000000);
    tree.symlink("link.bin", "target.bin");
    tree.symlink("dangling", "no-such-file");
    // Points back at the tree's own root, so a walk that followed it without remembering visited
    // directories would not end.
    tree.symlink("loop", ".");
    tree.file("d/file.txt", 20, kTime);
  }
  TempTree tree;
};

TEST_F(LinksTree, LinksAreSkippedByDefault) {
  // The links link.bin, dangling and loop make up the 3 skipped; none of them is looked up, so the
  // missing target of dangling is not an error here.
  expectScan({"-workers", "2", tree.root()},
             "4.0 KB " + tree.path("target.bin") + "\n" + "20 B " + tree.path("d/file.txt") + "\n",
             "2 results in T (2 files, 2 dirs, 4.0 KB scanned, 3 skipped, 2 workers)");
}

TEST_F(LinksTree, FollowCountsLinkedFilesUnderTheLinkPathAndEndsLoops) {
  // link.bin now counts as a file with its target's size, so the total is 4096 + 4096 + 20 = 8212
  // bytes. loop leads to a directory already read and is the one skipped; dangling has no target
  // and is the one unreadable.
  expectScan(
      {"-follow", "-workers", "2", tree.root()},
      "4.0 KB " + tree.path("link.bin") + "\n" + "4.0 KB " + tree.path("target.bin") + "\n" +
          "20 B " + tree.path("d/file.txt") + "\n",
      "3 results in T (3 files, 2 dirs, 8.0 KB scanned, 1 skipped, 1 unreadable, 2 workers)");
  // Hidden entries go first: a hidden link is skipped, not followed.
  tree.symlink(".hidden-link", "no-such-file");
  tree.file(".hidden.bin", 1);
  // Skipped are .hidden-link, .hidden.bin and loop. Had the hidden link been followed, its missing
  // target would have made 2 unreadable and only 2 skipped.
  expectScan({"-follow", "-skip-hidden", "-n", "1", "-workers", "1", tree.root()},
             "4.0 KB " + tree.path("link.bin") + "\n",
             "1 result in T (3 files, 2 dirs, 8.0 KB scanned, 3 skipped, 1 unreadable, 1 worker)");
}

TEST_F(LinksTree, FollowedLinkCarriesTheTargetTimeInJson) {
  ProcessResult r = runSizemole({"-follow", "-json", "-quiet", "-workers", "1", tree.root()});
  // The dangling link is counted under "errors" in the report, yet the exit status stays 0 and
  // standard error stays empty.
  EXPECT_EQ(r.exitCode(), 0);
  EXPECT_EQ(r.err, "");
  // Trailing zeros of the fraction are dropped, and a whole second has no fraction at all.
  // Elements for files carry no "is_dir" key, unlike those of directory mode.
  EXPECT_EQ(maskJsonElapsed(r.out), withRoot(R"({
  "scanned_roots": [
    "@ROOT@"
  ],
  "files": [
    {
      "path": "@ROOT@/link.bin",
      "size": 4096,
      "mod_time": "2023-11-14T22:13:20.25Z"
    },
    {
      "path": "@ROOT@/target.bin",
      "size": 4096,
      "mod_time": "2023-11-14T22:13:20.25Z"
    },
    {
      "path": "@ROOT@/d/file.txt",
      "size": 20,
      "mod_time": "2023-11-14T22:13:20Z"
    }
  ],
  "stats": {
    "dirs": 2,
    "files": 3,
    "bytes": 8212,
    "errors": 1,
    "skipped": 1
  },
  "elapsed_seconds": E
}
)",
                                             tree.root()));
}

TEST(CliJson, EmptyResultListIsAnEmptyArrayOnTheKeyLine) {
  TempTree tree;
  ProcessResult r = runSizemole({"-json", "-workers", "1", "."}, inDir(tree.root()));
  EXPECT_EQ(r.exitCode(), 0);
  // The root is listed as it was typed, a plain dot, so this expectation needs no @ROOT@ marker.
  EXPECT_EQ(maskJsonElapsed(r.out), R"({
  "scanned_roots": [
    "."
  ],
  "files": [],
  "stats": {
    "dirs": 1,
    "files": 0,
    "bytes": 0,
    "errors": 0,
    "skipped": 0
  },
  "elapsed_seconds": E
}
)");
  // With -json the summary still goes to standard error.
  EXPECT_EQ(scanSummary(r), "0 results in T (0 files, 1 dir, 0 B scanned, 1 worker)");
}

TEST(CliJson, DirectoryModeElementsCarryIsDirAndTheZeroTime) {
  TempTree tree;
  // The files get a real time on purpose: directory elements must show the year 1 value even when
  // the files in them have a modification time.
  tree.file("r.bin", 300, kTime);
  tree.file("d1/f", 100, kTime);
  tree.dir("e");
  ProcessResult r = runSizemole({"-dirs", "-json", "-quiet", "-workers", "2", tree.root()});
  EXPECT_EQ(r.exitCode(), 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(maskJsonElapsed(r.out), withRoot(R"({
  "scanned_roots": [
    "@ROOT@"
  ],
  "files": [
    {
      "path": "@ROOT@",
      "size": 300,
      "mod_time": "0001-01-01T00:00:00Z",
      "is_dir": true
    },
    {
      "path": "@ROOT@/d1",
      "size": 100,
      "mod_time": "0001-01-01T00:00:00Z",
      "is_dir": true
    },
    {
      "path": "@ROOT@/e",
      "size": 0,
      "mod_time": "0001-01-01T00:00:00Z",
      "is_dir": true
    }
  ],
  "stats": {
    "dirs": 3,
    "files": 2,
    "bytes": 400,
    "errors": 0,
    "skipped": 0
  },
  "elapsed_seconds": E
}
)",
                                             tree.root()));
}

// Builds the whole expected page around the given parts. They go in unchanged, so callers pass
// roots and rows already escaped; empty rows leave a table with just its opening and closing tags.
std::string htmlPage(const std::string& roots, const std::string& rows, const std::string& footer) {
  return kHtmlReportHead + "<h1>" + kLine + "</h1>\n<p class=\"meta\">Scanned: " + roots +
         "</p>\n<table>\n" + rows + "</table>\n<p class=\"footer\">" + footer +
         "</p>\n</body>\n</html>\n";
}

TEST(CliHtml, EmptyReportStillHasHeadAndFooter) {
  TempTree tree;
  tree.dir("a & b");
  // The root has a name with an ampersand, so the one path on an otherwise empty page shows that
  // the "Scanned" line is escaped too.
  ProcessResult r = runSizemole({"-html", "-quiet", "-workers", "1", "a & b"}, inDir(tree.root()));
  EXPECT_EQ(r.exitCode(), 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(maskHtmlElapsed(r.out), htmlPage("a &amp; b", "", "0 files, 1 dir, T, 1 workers"));
}

// Files whose names need escaping in every output form, biggest first.
class NamesTree : public ::testing::Test {
 protected:
  // Sizes fall strictly from 1100 to 30, so the order of the results depends on no name. They add
  // up to 6720 bytes, shown as 6.6 KB.
  void SetUp() override {
    tree.file("with blank (1).txt", 1100, kTime);
    tree.file("a&b.txt", 1000, kTime, 123456789);
    tree.file("it's.txt", 900, kTime, 500000000);
    tree.file("#hash.txt", 800, kTime);
    tree.file("100%.txt", 700, kTime);
    tree.file("caf\xC3\xA9.txt", 600, kTime);
    tree.file("\xE6\x97\xA5\xE6\x9C\xAC.txt", 500, kTime);
    // The byte 0xFF occurs in no valid UTF-8 text, so each output form has to choose how to show
    // it.
    tree.file("bad\xFF.txt", 400, kTime);
    tree.file("line\nfeed.txt", 300, kTime);
    // A directory "<script>alert(1)<" holding "script>".
    tree.file("<script>alert(1)</script>", 200, kTime);
    tree.file("q\"uote\ttab.txt", 100, kTime);
    // Ends in U+2028, the line separator: valid UTF-8, but a line break to some readers.
    tree.file("sep\xE2\x80\xA8.txt", 50, kTime);
    // Punctuation that a URL path may hold as it is; the HTML test expects it unencoded in the
    // link.
    tree.file("a;b=c,d+e$f~g@h.txt", 40, kTime);
    tree.file("back\\slash.txt", 30, kTime);  // an ordinary character here
  }
  TempTree tree;
};

TEST_F(NamesTree, TextLinesHoldTheRawPaths) {
  // The limit of 20 is above the 14 files, so nothing is cut. The second directory in the count is
  // the one made by the slash inside "</script>".
  expectScan({"-n", "20", "-workers", "1", tree.root()},
             withRoot("1.1 KB @ROOT@/with blank (1).txt\n"
                      "1000 B @ROOT@/a&b.txt\n"
                      "900 B @ROOT@/it's.txt\n"
                      "800 B @ROOT@/#hash.txt\n"
                      "700 B @ROOT@/100%.txt\n"
                      "600 B @ROOT@/caf\xC3\xA9.txt\n"
                      "500 B @ROOT@/\xE6\x97\xA5\xE6\x9C\xAC.txt\n"
                      "400 B @ROOT@/bad\xFF.txt\n"
                      "300 B @ROOT@/line\nfeed.txt\n"
                      "200 B @ROOT@/<script>alert(1)</script>\n"
                      "100 B @ROOT@/q\"uote\ttab.txt\n"
                      "50 B @ROOT@/sep\xE2\x80\xA8.txt\n"
                      "40 B @ROOT@/a;b=c,d+e$f~g@h.txt\n"
                      "30 B @ROOT@/back\\slash.txt\n",
                      tree.root()),
             "14 results in T (14 files, 2 dirs, 6.6 KB scanned, 1 worker)");
}

TEST(CliTerminal, NamesCannotForgeLinesOrDriveTheTerminal) {
  TempTree tree;
  tree.file("plain caf\xC3\xA9.txt", 600);
  // Printed raw, the line feed would make the rest look like a result of its own, "2.0 GB
  // /etc/forged". The slashes make real directories, so the file itself is named "forged".
  tree.file("x\n2.0 GB /etc/forged", 500);
  // The first sequence clears a terminal's screen, the second sets its window title and ends with
  // the bell character.
  tree.file("\x1b[2J\x1b]0;title\a", 400);
  // Must come out doubled on a terminal; otherwise a name holding a backslash and an "n" would
  // look the same as one holding a line feed.
  tree.file("back\\slash", 300);
  tree.file("bad\xFF", 200);
  // Holds U+202E, the right-to-left override, which makes a terminal that honours it show
  // "txt.exe" reversed.
  tree.file("rlo\xE2\x80\xAEtxt.exe", 100);
  // Both runs share these arguments, so any difference in the output comes from where it goes.
  const std::vector<std::string> args = {"-quiet", "-workers", "1", tree.root()};
  ProcessResult shown = runInTerminal(SIZEMOLE_EXE, args);
  ASSERT_FALSE(shown.timedOut);
  EXPECT_EQ(shown.exitCode(), 0);
  EXPECT_EQ(shown.out, withRoot("600 B @ROOT@/plain caf\xC3\xA9.txt\n"
                                "500 B @ROOT@/x\\n2.0 GB /etc/forged\n"
                                "400 B @ROOT@/\\x1b[2J\\x1b]0;title\\a\n"
                                "300 B @ROOT@/back\\\\slash\n"
                                "200 B @ROOT@/bad\\xff\n"
                                "100 B @ROOT@/rlo\\u202etxt.exe\n",
                                tree.root()));
  // Into a pipe the bytes stay as they are.
  ProcessResult piped = runSizemole(args);
  EXPECT_EQ(piped.exitCode(), 0);
  EXPECT_EQ(piped.out, withRoot("600 B @ROOT@/plain caf\xC3\xA9.txt\n"
                                "500 B @ROOT@/x\n2.0 GB /etc/forged\n"
                                "400 B @ROOT@/\x1b[2J\x1b]0;title\a\n"
                                "300 B @ROOT@/back\\slash\n"
                                "200 B @ROOT@/bad\xFF\n"
                                "100 B @ROOT@/rlo\xE2\x80\xAEtxt.exe\n",
                                tree.root()));
}

TEST_F(NamesTree, JsonEscapesControlsAndReplacesInvalidBytes) {
  ProcessResult r = runSizemole({"-n", "20", "-json", "-workers", "1", tree.root()});
  EXPECT_EQ(r.exitCode(), 0);
  // Builds one element of "files". The name has to be JSON-escaped already, and time is only the
  // fraction with its leading dot, or empty for a whole second.
  auto file = [](const std::string& name, int size, const std::string& time) {
    return "    {\n      \"path\": \"@ROOT@/" + name +
           "\",\n      \"size\": " + std::to_string(size) +
           ",\n      \"mod_time\": \"2023-11-14T22:13:20" + time + "Z\"\n    }";
  };
  const std::string expected =
      "{\n  \"scanned_roots\": [\n    \"@ROOT@\"\n  ],\n  \"files\": [\n" +
      file("with blank (1).txt", 1100, "") + ",\n" + file("a&b.txt", 1000, ".123456789") + ",\n" +
      file("it's.txt", 900, ".5") + ",\n" + file("#hash.txt", 800, "") + ",\n" +
      file("100%.txt", 700, "") + ",\n" + file("caf\xC3\xA9.txt", 600, "") + ",\n" +
      file("\xE6\x97\xA5\xE6\x9C\xAC.txt", 500, "") + ",\n" + file("bad\xEF\xBF\xBD.txt", 400, "") +
      ",\n" + file("line\\nfeed.txt", 300, "") + ",\n" +
      file("<script>alert(1)</script>", 200, "") + ",\n" + file("q\\\"uote\\ttab.txt", 100, "") +
      ",\n" + file("sep\\u2028.txt", 50, "") + ",\n" + file("a;b=c,d+e$f~g@h.txt", 40, "") + ",\n" +
      file("back\\\\slash.txt", 30, "") + "\n" +
      "  ],\n  \"stats\": {\n    \"dirs\": 2,\n    \"files\": 14,\n    \"bytes\": 6720,\n"
      "    \"errors\": 0,\n    \"skipped\": 0\n  },\n  \"elapsed_seconds\": E\n}\n";
  EXPECT_EQ(maskJsonElapsed(r.out), withRoot(expected, tree.root()));
  EXPECT_EQ(scanSummary(r), "14 results in T (14 files, 2 dirs, 6.6 KB scanned, 1 worker)");
}

// The links lead to the exact names; the text shows them as a terminal
// would, so that no name reads as another one.
TEST_F(NamesTree, HtmlPercentEncodesLinksAndEscapesText) {
  ProcessResult r = runSizemole({"-n", "20", "-html", "-workers", "1", tree.root()});
  EXPECT_EQ(r.exitCode(), 0);
  // Takes link and text separately because each is escaped by its own rules. The root goes into
  // both as it is, which works as long as its path has no character that either form changes.
  auto row = [](const std::string& size, const std::string& href, const std::string& text) {
    return "<tr><td class=\"size\">" + size + "</td><td class=\"path\"><a href=\"file://@ROOT@/" +
           href + "\">@ROOT@/" + text + "</a></td></tr>\n";
  };
  // In the link, the bad byte survives as %FF and the slash inside "</script>" stays a separator.
  // In the text, terminal escapes come first and HTML escapes second: the double quote becomes a
  // backslash followed by &#34;.
  const std::string rows =
      row("1.1 KB", "with%20blank%20%281%29.txt", "with blank (1).txt") +
      row("1000 B", "a&amp;b.txt", "a&amp;b.txt") + row("900 B", "it%27s.txt", "it&#39;s.txt") +
      row("800 B", "%23hash.txt", "#hash.txt") + row("700 B", "100%25.txt", "100%.txt") +
      row("600 B", "caf%C3%A9.txt", "caf\xC3\xA9.txt") +
      row("500 B", "%E6%97%A5%E6%9C%AC.txt", "\xE6\x97\xA5\xE6\x9C\xAC.txt") +
      row("400 B", "bad%FF.txt", "bad\\xff.txt") +
      row("300 B", "line%0Afeed.txt", "line\\nfeed.txt") +
      row("200 B", "%3Cscript%3Ealert%281%29%3C/script%3E",
          "&lt;script&gt;alert(1)&lt;/script&gt;") +
      row("100 B", "q%22uote%09tab.txt", "q\\&#34;uote\\ttab.txt") +
      row("50 B", "sep%E2%80%A8.txt", "sep\\u2028.txt") +
      row("40 B", "a;b=c,d+e$f~g@h.txt", "a;b=c,d+e$f~g@h.txt") +
      row("30 B", "back%5Cslash.txt", "back\\\\slash.txt");
  EXPECT_EQ(maskHtmlElapsed(r.out),
            withRoot(htmlPage("@ROOT@", rows, "14 files, 2 dirs, T, 1 workers"), tree.root()));
  // Searches the raw page, independent of the expected rows: the file name must not open a script
  // element anywhere.
  EXPECT_EQ(r.out.find("<script"), std::string::npos);
  EXPECT_EQ(scanSummary(r), "14 results in T (14 files, 2 dirs, 6.6 KB scanned, 1 worker)");
}

}  // namespace
}  // namespace sizemole::testing
