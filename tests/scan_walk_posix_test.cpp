// Tests of the walker on real trees made in a temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include "platform/fs.h"
#include "scan/walk.h"
#include "support/tree.h"
#include "support/walk_support.h"

namespace sizemole {
namespace {

using testing::opts;
using testing::TempTree;

WalkOutcome walk(const WalkOptions& o) {
  CancelToken token;
  return Walk(token, o);
}

std::map<std::string, int64_t> bySize(const std::vector<Result>& rs) {
  std::map<std::string, int64_t> m;
  for (const Result& r : rs) m[r.Path] = r.Size;
  return m;
}

TEST(WalkTree, ReportsTheBiggestFilesWithTheirDetails) {
  TempTree t;
  t.file("a.bin", 5000, 1700000000, 123456789);
  t.file("sub/b.bin", 7000);
  t.file("sub/deeper/c.bin", 100);
  t.file("sub/deeper/d.bin", 0);
  t.dir("empty");
  for (int workers : {1, 2, 8}) {
    WalkOutcome out = walk(opts({t.root()}, 2, workers));
    ASSERT_FALSE(out.error) << out.error.message();
    ASSERT_EQ(out.results.size(), 2u);
    EXPECT_EQ(out.results[0].Path, t.path("sub/b.bin"));
    EXPECT_EQ(out.results[0].Size, 7000);
    EXPECT_EQ(out.results[1].Path, t.path("a.bin"));
    EXPECT_EQ(out.results[1].ModTime, FileTime::fromUnix(1700000000, 123456789));
    EXPECT_FALSE(out.results[1].IsDir);
    EXPECT_EQ(out.stats, (Stats{4, 4, 12100, 0, 0}));
  }
}

TEST(WalkTree, DirectoryModeSumsOwnFilesOnly) {
  TempTree t;
  t.file("ten", 10);
  t.file("twenty", 20);
  t.file("sub/big", 1000);
  WalkOptions o = opts({t.root()});
  o.DirSizes = true;
  WalkOutcome out = walk(o);
  ASSERT_EQ(out.results.size(), 2u);
  EXPECT_EQ(out.results[0].Path, t.path("sub"));
  EXPECT_EQ(out.results[0].Size, 1000);
  EXPECT_TRUE(out.results[0].IsDir);
  EXPECT_TRUE(out.results[0].ModTime.isZero());
  EXPECT_EQ(out.results[1].Path, t.root());
  EXPECT_EQ(out.results[1].Size, 30);
  EXPECT_EQ(out.stats, (Stats{2, 3, 1030, 0, 0}));

  TempTree empty;
  o.Roots = {empty.root()};
  out = walk(o);
  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_EQ(out.results[0].Path, empty.root());
  EXPECT_EQ(out.results[0].Size, 0);
  EXPECT_EQ(out.stats.Dirs, 1);
}

TEST(WalkTree, RootErrorsFailBeforeAnythingIsRead) {
  TempTree t;
  t.file("plain", 3);
  WalkOutcome out = walk(opts({t.path("missing")}));
  EXPECT_EQ(out.error.message(),
            "search root " + t.path("missing") + ": no such file or directory");

  out = walk(opts({t.path("plain")}));
  EXPECT_EQ(out.error.message(), "search root " + t.path("plain") + " is not a directory");

  // A relative root is named as given when missing and absolute when a file.
  char cwd[4096];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(t.root().c_str()), 0);
  WalkOutcome rel = walk(opts({"./plain"}));
  WalkOutcome relMissing = walk(opts({"nope/../gone"}));
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(rel.error.message(), "search root " + t.path("plain") + " is not a directory");
  EXPECT_EQ(relMissing.error.message(), "search root nope/../gone: no such file or directory");

  // The second root is bad: the first is not walked either.
  out = walk(opts({t.root(), t.path("missing")}));
  EXPECT_TRUE(out.error);
  EXPECT_TRUE(out.results.empty());
  EXPECT_EQ(out.stats, Stats{});

  // Bad exclude patterns come first, before any root is looked at.
  WalkOptions o = opts({t.path("missing")});
  o.Excludes = {"ok", "["};
  EXPECT_EQ(walk(o).error.message(), "invalid exclude pattern \"[\": syntax error in pattern");
}

TEST(WalkTree, RootsAreCleanedAndJoinedWithoutDoubleSeparators) {
  TempTree t;
  t.file("d/f", 42);
  WalkOutcome out = walk(opts({t.root() + "//d/./../d/"}));
  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_EQ(out.results[0].Path, t.path("d/f"));
}

TEST(WalkTree, EmptyRootListAndRaisedLimits) {
  WalkOutcome out = walk(opts({}));
  EXPECT_FALSE(out.error);
  EXPECT_TRUE(out.results.empty());
  EXPECT_EQ(out.stats, Stats{});

  TempTree t;
  t.file("a", 1);
  t.file("b", 2);
  out = walk(opts({t.root()}, 0, -3));
  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_EQ(out.results[0].Size, 2);
}

TEST(WalkTree, LinksAreSkippedUnlessFollowed) {
  TempTree t;
  t.file("data/target.bin", 5000000, 1600000000);
  t.file("data/small", 1);
  t.symlink("links/to-file", t.path("data/target.bin"));
  t.symlink("links/to-dir", t.path("data"));
  t.symlink("links/dangling", t.path("nowhere"));
  t.symlink("links/loop", "..");

  WalkOutcome plain = walk(opts({t.root()}));
  EXPECT_EQ(plain.stats, (Stats{3, 2, 5000001, 0, 4}));

  WalkOptions o = opts({t.root()}, 15, 1);
  o.FollowLinks = true;
  WalkOutcome out = walk(o);
  // Each directory is read once whichever path reaches it first: root, data
  // and links; to-dir and loop arrive at directories already read.
  EXPECT_EQ(out.stats.Dirs, 3);
  EXPECT_EQ(out.stats.Errors, 1);  // the dangling link
  EXPECT_EQ(out.stats.Skipped, 2);
  EXPECT_EQ(out.stats.Files, 3);  // data/target.bin, data/small and links/to-file
  EXPECT_EQ(out.stats.Bytes, 10000001);
  std::map<std::string, int64_t> sizes = bySize(out.results);
  EXPECT_EQ(sizes[t.path("links/to-file")], 5000000);
  for (const Result& r : out.results)
    if (r.Path == t.path("links/to-file")) {
      EXPECT_EQ(r.ModTime, FileTime::fromUnix(1600000000, 0));
    }
}

TEST(WalkTree, SameRootTwice) {
  TempTree t;
  t.file("f", 10);
  WalkOptions o = opts({t.root(), t.root()});
  WalkOutcome twice = walk(o);
  EXPECT_EQ(twice.stats, (Stats{2, 2, 20, 0, 0}));
  EXPECT_EQ(twice.results.size(), 2u);
  o.FollowLinks = true;
  WalkOutcome once = walk(o);
  EXPECT_EQ(once.stats, (Stats{1, 1, 10, 0, 1}));
}

TEST(WalkTree, HiddenEntriesAndExcludes) {
  TempTree t;
  t.file(".hidden-file", 100);
  t.file(".hidden-dir/inner", 100);
  t.file("visible", 1);
  t.file("a/node_modules/x", 50);
  t.file("a/b/NODE_MODULES/y", 50);
  t.file("a/node_modules.txt", 7);  // a file of a matching name is not excluded
  t.file("Cache.TMP/z", 9);
  t.symlink(".hidden-link", "/nowhere");

  WalkOutcome all = walk(opts({t.root()}));
  EXPECT_EQ(all.stats.Files, 7);
  EXPECT_EQ(all.stats.Skipped, 1);  // the link

  WalkOptions o = opts({t.root()});
  o.SkipHidden = true;
  o.FollowLinks = true;  // a hidden link is skipped as hidden, not examined
  o.Excludes = {" Node_Modules", "", "*.tmp"};
  WalkOutcome out = walk(o);
  EXPECT_EQ(out.stats.Files, 2);
  EXPECT_EQ(out.stats.Bytes, 8);
  EXPECT_EQ(out.stats.Skipped, 3 + 3);  // hidden file, dir, link; three excluded dirs
  EXPECT_EQ(out.stats.Errors, 0);
  EXPECT_EQ(out.stats.Dirs, 3);  // root, a, a/b

  // The root itself is never tested, neither as hidden nor excluded.
  t.file(".hidden-dir/node_modules/deep", 4);
  o.Roots = {t.path(".hidden-dir/node_modules")};
  EXPECT_EQ(walk(o).stats.Files, 1);
}

TEST(WalkTree, NamesWithLineFeedsAndBytesThatAreNotUtf8) {
  TempTree t;
  std::string odd = "line\nfeed \xff\xfe name";
  t.file(odd, 77);
  t.file("dir \x80/inner", 66);
  WalkOutcome out = walk(opts({t.root()}));
  ASSERT_EQ(out.results.size(), 2u);
  EXPECT_EQ(out.results[0].Path, t.path(odd));
  EXPECT_EQ(out.results[1].Path, t.path("dir \x80/inner"));
}

TEST(WalkTree, LargeDirectoryIsReadWhole) {
  TempTree t;
  t.dir("big");
  int dfd = open(t.path("big").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dfd, 0);
  const int n = 100000;  // far more than one listing buffer holds
  for (int i = 0; i < n; ++i) {
    std::string name = "entry-with-a-longish-name-" + std::to_string(i);
    int fd = openat(dfd, name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    if (i == 4321) {
      ASSERT_EQ(ftruncate(fd, 999), 0);
    }
    close(fd);
  }
  close(dfd);
  t.file("after/x", 5);
  WalkOutcome out = walk(opts({t.root()}, 1, 2));
  EXPECT_EQ(out.stats, (Stats{3, n + 1, 1004, 0, 0}));
  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_EQ(out.results[0].Path, t.path("big/entry-with-a-longish-name-4321"));
}

TEST(WalkTree, TiedSizesGiveTheSameResultsWhateverTheTiming) {
  // Every file empty, so every file and every directory ties; names that
  // differ in case only, and in the order of their lower-cased forms.
  TempTree t;
  std::vector<Result> files, dirs{{t.root(), 0, {}, true}};
  for (const char* d : {"b", "B", "a", "C", "c", "\xc3\x84", "\xc3\xa4", "z"}) {
    for (int sub = 0; sub < 4; ++sub) {
      const std::string dir = std::string(d) + "/s" + std::to_string(sub);
      dirs.push_back({t.path(dir), 0, {}, true});
      for (const char* f : {"x", "Y", "y", "A"}) {
        t.file(dir + "/" + f, 0);
        files.push_back({t.path(dir + "/" + f), 0, {}, false});
      }
    }
    dirs.push_back({t.path(d), 0, {}, true});
  }
  sortResults(files);
  sortResults(dirs);
  for (bool dirMode : {false, true}) {
    const std::vector<Result>& all = dirMode ? dirs : files;
    std::vector<std::string> want;
    for (size_t i = 0; i < 3; ++i) want.push_back(all[i].Path);
    for (int workers : {1, 2, 3, 8}) {
      for (int run = 0; run < 5; ++run) {
        WalkOptions o = opts({t.root()}, 3, workers);
        o.DirSizes = dirMode;
        std::vector<std::string> got;
        for (const Result& r : walk(o).results) got.push_back(r.Path);
        EXPECT_EQ(got, want) << (dirMode ? "-dirs, " : "") << workers << " workers";
      }
    }
  }
}

// The counters `find` gives for the tree at root: every directory, every
// entry that is neither a directory nor a link as a file, and their sizes.
Stats findCounts(const std::string& root) {
  Stats s;
  std::string cmd = "find '" + root + "' -printf '%y %s\\n'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return s;
  char type;
  long long size;
  while (fscanf(p, " %c %lld", &type, &size) == 2) {
    if (type == 'd') {
      ++s.Dirs;
    } else if (type == 'l') {
      ++s.Skipped;
    } else {
      ++s.Files;
      s.Bytes += size;
    }
  }
  EXPECT_EQ(pclose(p), 0);
  return s;
}

// Creates a file of `size` bytes in the directory open as dirFd.
void fileAt(int dirFd, const char* name, int64_t size) {
  int fd = openat(dirFd, name, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, size), 0);
  close(fd);
}

TEST(WalkTree, TreesDeeperThanThePathLimitAreWalkedWhole) {
  TempTree t(testing::memoryTempBase());
  const int depth = 10000;  // some 20,000 bytes of path, five times PATH_MAX
  const int64_t big = int64_t{1} << 40;
  const std::string bottom = t.chain("deep", depth, "d", [&](int fd, int level) {
    if (level % 1000 == 0) fileAt(fd, "f", level);
    if (level == depth) fileAt(fd, "big", big);
  });
  t.file("top", 5);
  const Stats want = findCounts(t.root());
  EXPECT_EQ(want.Dirs, depth + 2);
  for (int workers : {1, 2}) {
    WalkOutcome out = walk(opts({t.root()}, 2, workers));
    ASSERT_FALSE(out.error) << out.error.message();
    EXPECT_EQ(out.stats, want);
    ASSERT_EQ(out.results.size(), 2u);
    EXPECT_EQ(out.results[0].Path, bottom + "/big");
    EXPECT_EQ(out.results[0].Size, big);
    EXPECT_EQ(out.results[1].Path, bottom + "/f");
  }
  WalkOptions dirs = opts({t.root()}, 1);
  dirs.DirSizes = true;
  WalkOutcome out = walk(dirs);
  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_EQ(out.results[0].Path, bottom);

  // A root given relative to a working directory that deep.
  int saved = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(saved, 0);
  ASSERT_EQ(chdir(t.path("deep").c_str()), 0);
  std::string steps;
  for (int i = 0; i < 1000; ++i) steps += "d/";
  for (int i = 0; i < depth / 1000; ++i) ASSERT_EQ(chdir(steps.c_str()), 0);
  WalkOutcome here = walk(opts({"."}));
  WalkOutcome up = walk(opts({"../.."}));
  ASSERT_EQ(fchdir(saved), 0);
  close(saved);
  ASSERT_FALSE(here.error) << here.error.message();
  EXPECT_EQ(here.stats, (Stats{1, 2, big + depth, 0, 0}));
  ASSERT_FALSE(here.results.empty());
  EXPECT_EQ(here.results[0].Path, bottom + "/big");
  ASSERT_FALSE(up.error) << up.error.message();
  EXPECT_EQ(up.stats.Dirs, 3);
}

TEST(WalkTree, DirectoriesSwappedForLinksAreNeverFollowed) {
  // Inside the root: three directories at depths 1, 2 and 3, each heading a
  // short chain with one-byte files. Outside: the same names holding files
  // of a megabyte. Churn threads keep exchanging each of the three for a link
  // to its outside twin, so a directory listed as one is often a link by the
  // time it is opened, and paths queued below it pass through a link.
  TempTree t;
  const std::vector<std::string> swapped = {"in/s1", "in/p/s2", "in/p/q/s3"};
  int64_t insideFiles = 0;
  for (const std::string& s : swapped) {
    for (const char* below : {"", "/x", "/x/y", "/x/y/z"}) {
      for (int i = 0; i < 4; ++i) {
        t.file(s + below + "/inside-" + std::to_string(i), 1);
        t.file("out/" + s + below + "/outside-" + std::to_string(i), 1000000);
        ++insideFiles;
      }
    }
    t.symlink(s + ".swap", t.path("out/" + s));
  }
  std::atomic<bool> stop{false};
  std::atomic<int64_t> swaps{0};
  std::vector<std::thread> churn;
  for (const std::string& s : swapped) {
    churn.emplace_back([&, a = t.path(s), b = t.path(s + ".swap")] {
      while (!stop) {
        if (syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0)
          ++swaps;
      }
    });
  }
  WalkOptions o = opts({t.path("in")}, 1000, 2);
  int forged = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int walks = 0;
  for (; walks < 300 && std::chrono::steady_clock::now() < until; ++walks) {
    o.Workers = 1 + walks % 4;
    o.DirSizes = walks % 2 == 1;
    WalkOutcome out = walk(o);
    bool outside = out.stats.Bytes >= 1000000 || out.stats.Files > insideFiles;
    for (const Result& r : out.results)
      if (r.Path.find("outside-") != std::string::npos || r.Size >= 1000000) outside = true;
    if (outside && forged++ == 0)
      ADD_FAILURE() << "walk " << walks << " counted or reported what lies outside: "
                    << ::testing::PrintToString(out.stats);
  }
  stop = true;
  for (std::thread& th : churn) th.join();
  EXPECT_EQ(forged, 0) << "of " << walks << " walks";
  EXPECT_GT(swaps.load(), walks) << "the churn hardly ran";
}

TEST(WalkTree, FollowedLinksDoNotEnterKernelFileSystems) {
  std::vector<std::string> mounts = systemFileSystem().pseudoMounts({"/tmp"}).paths;
  for (const char* need : {"/proc", "/sys"})
    if (std::find(mounts.begin(), mounts.end(), need) == mounts.end())
      GTEST_SKIP() << need << " is not mounted as a kernel file system here";
  TempTree t;
  t.symlink("slash", "/");
  WalkOptions o = opts({t.root()}, 10000, 2);
  o.FollowLinks = true;
  o.DirSizes = true;
  // Through the link to "/", only names that start with p or s: proc, sys,
  // sbin (itself a link to /usr/sbin on most systems), srv.
  o.Excludes = {"[^ps]*"};
  WalkOutcome out = walk(o);
  bool sawSlash = false;
  for (const Result& r : out.results) {
    sawSlash = sawSlash || r.Path == t.path("slash");
    EXPECT_NE(r.Path.rfind(t.path("slash/proc"), 0), 0u) << r.Path;
    EXPECT_NE(r.Path.rfind(t.path("slash/sys"), 0), 0u) << r.Path;
  }
  EXPECT_TRUE(sawSlash);

  o.Excludes = {};
  o.DirSizes = false;
  // A root lies where the user says, even inside a kernel file system.
  t.symlink("vm", "/proc/sys/vm");
  o.Roots = {t.path("vm")};
  out = walk(o);
  EXPECT_EQ(out.stats.Dirs, 1);
  EXPECT_GT(out.stats.Files, 0);

  t.symlink("only/proc", "/proc");
  t.symlink("only/sys-kernel", "/sys/kernel");
  t.symlink("only/version", "/proc/version");
  t.symlink("only/self-fd", "/proc/self/fd");
  t.file("only/real", 7);
  o.Roots = {t.path("only")};
  out = walk(o);
  EXPECT_EQ(out.stats, (Stats{1, 1, 7, 0, 4}));
  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_EQ(out.results[0].Path, t.path("only/real"));
}

// Runs a walk as an unprivileged user in a child process, so that directory
// permissions hold also when the tests run as root. Returns the counters.
Stats walkUnprivileged(const WalkOptions& o) {
  if (geteuid() != 0) return walk(o).stats;
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    Stats s = walk(o).stats;
    ssize_t w = write(fds[1], &s, sizeof s);
    _exit(w == sizeof s ? 0 : 3);
  }
  close(fds[1]);
  Stats s{};
  EXPECT_EQ(read(fds[0], &s, sizeof s), static_cast<ssize_t>(sizeof s));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return s;
}

TEST(WalkTree, UnreadableDirectoryIsCountedAndTheWalkGoesOn) {
  TempTree t;
  t.chmod("", 0755);
  t.file("open/a", 10);
  t.file("locked/secret", 1000);
  t.file("later/b", 20);
  t.chmod("locked", 0000);
  Stats s = walkUnprivileged(opts({t.root()}));
  EXPECT_EQ(s, (Stats{3, 2, 30, 1, 0}));
}

TEST(WalkTree, AlreadyCancelledTokenReadsNothing) {
  TempTree t;
  t.file("a", 1);
  CancelToken token;
  token.cancel();
  WalkOutcome out = Walk(token, opts({t.root()}));
  EXPECT_FALSE(out.error);
  EXPECT_TRUE(out.results.empty());
  EXPECT_EQ(out.stats, Stats{});
  EXPECT_TRUE(Walk(token, opts({t.path("missing")})).error);
}

TEST(WalkTree, ProgressIsReportedWhileRunningAndNeverAfter) {
  TempTree t;
  for (int i = 0; i < 200; ++i) t.file("d" + std::to_string(i % 20) + "/f" + std::to_string(i), i);
  std::atomic<bool> returned{false};
  std::atomic<int> late{0};
  WalkOptions o = opts({t.root()});
  o.OnProgress = [&](Stats) { late += returned ? 1 : 0; };
  for (int i = 0; i < 5; ++i) {
    WalkOutcome out = walk(o);
    returned = true;
    EXPECT_EQ(out.stats.Files, 200);
    returned = false;
  }
  EXPECT_EQ(late.load(), 0);
}

TEST(WalkTree, PseudoFileSystemsAreNotEnteredFromAbove) {
  struct stat st;
  if (stat("/proc/self", &st) != 0) GTEST_SKIP() << "no /proc here";
  PseudoMounts fromRoot = systemFileSystem().pseudoMounts({"/"});
  EXPECT_NE(std::find(fromRoot.paths.begin(), fromRoot.paths.end(), "/proc"), fromRoot.paths.end());
  const auto procDevice = static_cast<uint64_t>(st.st_dev);
  auto hasProc = [&](const PseudoMounts& m) {
    return std::find(m.devices.begin(), m.devices.end(), procDevice) != m.devices.end();
  };
  EXPECT_TRUE(hasProc(fromRoot));
  // A root inside one keeps it walkable, by path and by device.
  PseudoMounts fromProc = systemFileSystem().pseudoMounts({"/proc/self"});
  EXPECT_EQ(std::find(fromProc.paths.begin(), fromProc.paths.end(), "/proc"), fromProc.paths.end());
  EXPECT_FALSE(hasProc(fromProc));
  TempTree t;
  t.symlink("proc", "/proc");
  EXPECT_FALSE(hasProc(systemFileSystem().pseudoMounts({t.path("proc")})));
}

}  // namespace
}  // namespace sizemole
