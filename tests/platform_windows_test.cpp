// Tests of the Win32 platform layer on real files: root resolution, listings
// and their details, long paths, identities, processors, time zone, and the
// command line the system parses. Windows only (run under Wine here).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/system.h"
#include "platform/win32.h"
#include "platform/windows_command_line.h"
#include "scan/walk.h"
#include "support/tree.h"
#include "support/walk_support.h"

// After platform/win32.h, which brings in <windows.h>.
// clang-format off
#include <shellapi.h>
// clang-format on

namespace sizemole {
namespace {

using testing::opts;
using testing::TempTree;

// The token is local and nothing cancels it, so the walk runs to its end.
WalkOutcome walk(const WalkOptions& o) {
  CancelToken token;
  return Walk(token, o);
}

std::string currentDirectory() {
  std::wstring buf(32768, L'\0');
  // On success the call returns the length without the terminating null, so the resize cuts the
  // buffer to the path itself. On failure it returns 0 and the result is empty.
  buf.resize(::GetCurrentDirectoryW(static_cast<DWORD>(buf.size()), buf.data()));
  return win::narrow(buf.data(), buf.size());
}

// Makes `dir` the current directory for one test.
class ScopedDirectory {
 public:
  // The old directory is saved in the initialiser, before the body changes it. A failed change is
  // recorded but does not end the test, as a fatal gtest assertion cannot be used in a
  // constructor.
  explicit ScopedDirectory(const std::string& dir) : saved_(currentDirectory()) {
    EXPECT_TRUE(::SetCurrentDirectoryW(win::wide(dir).c_str()));
  }
  ~ScopedDirectory() { ::SetCurrentDirectoryW(win::wide(saved_).c_str()); }

 private:
  std::string saved_;
};

TEST(WindowsFileSystem, RootsResolveAgainstTheCurrentDirectoryAndAreCleaned) {
  TempTree t;
  t.dir("sub/deep");
  FileSystem& fs = systemFileSystem();
  EXPECT_EQ(fs.separator(), '\\');
  // Declared after the tree, so it is destroyed first: the process leaves the directory before the
  // tree's destructor runs. Windows does not remove a directory that is some process's current
  // one.
  ScopedDirectory cwd(t.root());
  // Both slashes separate, repeated ones count as one, and "." and ".." are resolved:
  // ".\sub//deep\..\deep\" ends as "sub\deep" below the root. The server and share of a network
  // path stay in front.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", t.root()},
      {".", t.root()},
      {"sub", t.path("sub")},
      {".\\sub//deep\\..\\deep\\", t.path("sub/deep")},
      {"sub/deep/.", t.path("sub/deep")},
      {t.root() + "\\sub\\..", t.root()},
      {t.root().substr(0, 2) + "\\",
       t.root().substr(0, 3)},  // the drive's root keeps its separator
      {"\\\\server\\share\\a\\..\\b\\", "\\\\server\\share\\b"},
  };
  for (const Case& c : cases) {
    std::string out;
    // An Error that tests true means failure, so this stops before `out` is compared without a
    // result in it.
    ASSERT_FALSE(fs.absolute(c.in, out)) << c.in;
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(WindowsFileSystem, RootStatusFollowsTheSystem) {
  TempTree t;
  t.file("plain.txt", 10);
  FileSystem& fs = systemFileSystem();
  bool isDir = false;
  EXPECT_FALSE(fs.isDirectory(t.root(), isDir));
  EXPECT_TRUE(isDir);
  // isDir is still true from the call before, so this also shows that the call writes false for a
  // plain file and does not just leave the value alone.
  EXPECT_FALSE(fs.isDirectory(t.path("plain.txt"), isDir));
  EXPECT_FALSE(isDir);
  // The system tells two cases apart, and the text must keep them apart: only the last name is
  // missing here, while below a missing parent the path itself is not found.
  Error err = fs.isDirectory(t.path("missing"), isDir);
  EXPECT_EQ(err.message(), win::windowsError(ERROR_FILE_NOT_FOUND).message());
  err = fs.isDirectory(t.path("missing/below"), isDir);
  EXPECT_EQ(err.message(), win::windowsError(ERROR_PATH_NOT_FOUND).message());
}

TEST(WindowsFileSystem, ErrorTextsAreLowerCaseWithoutAFullStop) {
  for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_NO_DATA, ERROR_BROKEN_PIPE}) {
    const std::string text = win::windowsError(code).message();
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(text[0] < 'A' || text[0] > 'Z') << text;
    EXPECT_NE(text.back(), '.') << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
  }
  // A code without a system text falls back to its number, printed unsigned: 0xE0001234 is
  // 3758096384 + 4660 = 3758101044.
  EXPECT_EQ(win::windowsError(0xE0001234).message(), "system error 3758101044");
}

TEST(WindowsWalk, ListingCarriesSizesAndExactTimes) {
  TempTree t;
  t.file("a.bin", 5000, 1700000000, 123456789);  // kept to 100 ns
  t.file("sub/b.bin", 7000, 1600000000);
  t.file("sub/deeper/c.bin", 100);
  t.file("sub/deeper/empty.bin", 0);
  t.dir("empty");
  // The number of workers must change neither the results nor their order.
  for (int workers : {1, 3}) {
    WalkOutcome out = walk(opts({t.root()}, 2, workers));
    ASSERT_FALSE(out.error) << out.error.message();
    // The limit of 2 keeps the largest files, largest first: 7000 bytes, then 5000.
    ASSERT_EQ(out.results.size(), 2u);
    EXPECT_EQ(out.results[0].Path, t.path("sub/b.bin"));
    EXPECT_EQ(out.results[0].ModTime, FileTime::fromUnix(1600000000, 0));
    EXPECT_EQ(out.results[1].Path, t.path("a.bin"));
    EXPECT_EQ(out.results[1].Size, 5000);
    // File times count in units of 100 ns, so 123456789 ns comes back as 123456700.
    EXPECT_EQ(out.results[1].ModTime, FileTime::fromUnix(1700000000, 123456700));
    // Directories come first, then files and bytes. The root, "sub", "sub/deeper" and "empty" make
    // 4 directories, and 5000 + 7000 + 100 + 0 make 12100 bytes.
    EXPECT_EQ(out.stats, (Stats{4, 4, 12100, 0, 0}));
  }
}

TEST(WindowsWalk, HiddenAndSystemAttributesAreSkippedOnRequest) {
  TempTree t;
  t.file("visible.bin", 1000);
  t.file("hidden.bin", 9000);
  t.setAttributes("hidden.bin", FILE_ATTRIBUTE_HIDDEN);
  t.file("System Volume Information/x.bin", 50000);
  t.setAttributes("System Volume Information", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM);
  t.file("sub/y.bin", 10);
  WalkOptions o = opts({t.root()});
  EXPECT_EQ(walk(o).stats, (Stats{3, 4, 60010, 0, 0}));
  o.SkipHidden = true;
  // The last field counts what was skipped: the hidden file and the system directory are one each,
  // and x.bin inside that directory is never reached. This leaves 1000 + 10 bytes.
  EXPECT_EQ(walk(o).stats, (Stats{2, 2, 1010, 0, 2}));
  // The root itself is never tested.
  o.Roots = {t.path("System Volume Information")};
  // SkipHidden is still set, yet the root with the system attribute is walked and nothing counts
  // as skipped.
  EXPECT_EQ(walk(o).stats, (Stats{1, 1, 50000, 0, 0}));
}

TEST(WindowsWalk, PathsLongerThanMaxPathAreReadWithoutError) {
  TempTree t;
  std::string rel;
  // Each round adds a 40-letter name, so the whole path passes MAX_PATH (260) while every single
  // name stays well within the limit for one name.
  while ((t.root() + "\\" + rel).size() < 400)
    rel += (rel.empty() ? "" : "/") + std::string(40, 'd');
  t.file(rel + "/deep file.bin", 4242);
  t.file("top.bin", 1);
  WalkOptions o = opts({t.root()});
  WalkOutcome out = walk(o);
  EXPECT_EQ(out.stats.Errors, 0);
  EXPECT_EQ(out.stats.Files, 2);
  ASSERT_FALSE(out.results.empty());
  EXPECT_EQ(out.results[0].Path, t.path(rel + "/deep file.bin"));
  EXPECT_GT(out.results[0].Path.size(), 400u);
  // A root beyond MAX_PATH resolves and is walked as well.
  o.Roots = {t.path(rel)};
  o.DirSizes = true;
  out = walk(o);
  ASSERT_FALSE(out.error) << out.error.message();
  // Only the deep file lies below this root, so the single byte of top.bin is not counted.
  EXPECT_EQ(out.stats, (Stats{1, 1, 4242, 0, 0}));
  EXPECT_EQ(out.results[0].Path, t.path(rel));
}

TEST(WindowsWalk, LargeDirectoryIsReadWhole) {
  // Names of some 60 characters take some 190 bytes a record: 1,200 of
  // them fill several 64 KiB requests.
  TempTree t;
  const int n = 1200;
  // Each file's size is its index, so both the total and the largest file are known in advance.
  for (int i = 0; i < n; ++i)
    t.file("many/a-file-name-long-enough-to-fill-listing-requests-" + std::to_string(i), i);
  WalkOutcome out = walk(opts({t.path("many")}, 3));
  EXPECT_EQ(out.stats.Files, n);
  // 0 + 1 + ... + 1199 is 1200 * 1199 / 2 = 719400. A lost or repeated batch would change the sum.
  EXPECT_EQ(out.stats.Bytes, int64_t{n} * (n - 1) / 2);
  ASSERT_EQ(out.results.size(), 3u);
  EXPECT_EQ(out.results[0].Path,
            t.path("many/a-file-name-long-enough-to-fill-listing-requests-1199"));
}

TEST(WindowsWalk, NamesOutsideAsciiRoundTrip) {
  TempTree t;
  // The name has characters of one, two, three and four UTF-8 bytes; the last needs a surrogate
  // pair in the UTF-16 that Windows uses.
  const std::string name = "M\xC3\xBCll \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80";
  t.file(name + "/" + name + ".txt", 77);
  WalkOutcome out = walk(opts({t.path(name)}));
  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_EQ(out.results[0].Path, t.path(name + "/" + name + ".txt"));
}

TEST(WindowsDirReader, IdentityTargetsAndDetails) {
  TempTree t;
  t.file("d/f.bin", 123, 1700000000);
  t.dir("d/sub");
  FileSystem& fs = systemFileSystem();
  std::unique_ptr<DirReader> reader = fs.newReader();
  std::unique_ptr<DirBatch> batch = reader->newBatch();
  std::shared_ptr<OpenDirectory> dir;
  const size_t rootLen = t.root().size();
  ASSERT_EQ(reader->open(t.path("d"), rootLen, false, nullptr, dir), OpenResult::Opened);
  DirIdentity key1, key2, other;
  ASSERT_TRUE(dir->identity(key1));
  EXPECT_TRUE(std::regex_match(key1.key, std::regex("[0-9]+:[0-9]+:[0-9]+"))) << key1.key;
  ASSERT_EQ(dir->read(*batch), ReadResult::Entries);
  std::map<std::string, EntryDetails> details, targets;
  ListedEntry e;
  while (batch->next(e)) {
    EXPECT_FALSE(e.link || e.typedSymlink || e.hidden) << e.name;
    EntryDetails d;
    // details() and target() both speak of the entry that next() returned last, so they must be
    // called before the next one. The first answers from the listing, the second from the file
    // itself; both are kept to be compared below.
    ASSERT_TRUE(batch->details(d));
    details[e.name] = d;
    ASSERT_TRUE(batch->target(d));
    targets[e.name] = d;
    EXPECT_EQ(e.markedDir, d.isDir);
  }
  EXPECT_EQ(dir->read(*batch), ReadResult::End);
  // Reading past the end must stay harmless and give End again.
  EXPECT_EQ(dir->read(*batch), ReadResult::End);
  // Just the file and the subdirectory: "." and ".." are not handed out.
  ASSERT_EQ(details.size(), 2u);
  EXPECT_TRUE(details["sub"].isDir);
  EXPECT_EQ(details["f.bin"].size, 123);
  EXPECT_EQ(targets["f.bin"].size, 123);
  EXPECT_EQ(targets["f.bin"].modTime, FileTime::fromUnix(1700000000, 0));
  // The listing gives the file's id and volume as the file itself does,
  // also to a reader that was not asked for the directory's identity.
  EXPECT_NE(details["f.bin"].fileId, 0u);
  EXPECT_EQ(details["f.bin"].fileId, targets["f.bin"].fileId);
  EXPECT_EQ(details["f.bin"].device, targets["f.bin"].device);
  EXPECT_EQ(details["f.bin"].device, key1.device);
  {
    // A new reader, on whose directory identity() is never called: the device must be filled in
    // all the same.
    std::unique_ptr<DirReader> fresh = fs.newReader();
    std::unique_ptr<DirBatch> freshBatch = fresh->newBatch();
    std::shared_ptr<OpenDirectory> unasked;
    ASSERT_EQ(fresh->open(t.path("d"), rootLen, false, nullptr, unasked), OpenResult::Opened);
    ASSERT_EQ(unasked->read(*freshBatch), ReadResult::Entries);
    int seen = 0;
    while (freshBatch->next(e)) {
      EntryDetails d;
      ASSERT_TRUE(freshBatch->details(d));
      EXPECT_EQ(d.device, key1.device) << e.name;
      EXPECT_EQ(d.fileId, details[e.name].fileId) << e.name;
      ++seen;
    }
    // Without this count a batch with no entries would pass, as the checks in the loop would never
    // run.
    EXPECT_EQ(seen, 2);
  }

  // The same directory under another spelling has the same identity.
  std::shared_ptr<OpenDirectory> again, sub;
  ASSERT_EQ(reader->open(t.path("D"), rootLen, true, nullptr, again), OpenResult::Opened);
  ASSERT_TRUE(again->identity(key2));
  EXPECT_EQ(key1.key, key2.key);
  EXPECT_EQ(key1.device, key2.device);
  // The open parent is passed along for the child. Both lie on the same volume, so it is the rest
  // of the key that must differ.
  ASSERT_EQ(reader->open(t.path("d/sub"), rootLen, false, dir.get(), sub), OpenResult::Opened);
  ASSERT_TRUE(sub->identity(other));
  EXPECT_NE(key1.key, other.key);
}

TEST(WindowsDirReader, BatchesOfAWideDirectoryGoToEveryReaderOnce) {
  // Some 190 bytes a record: 1,200 records fill several requests.
  TempTree t;
  const int n = 1200;
  for (int i = 0; i < n; ++i)
    t.file("many/a-file-name-long-enough-to-fill-listing-requests-" + std::to_string(i), i);
  std::unique_ptr<DirReader> reader = systemFileSystem().newReader();
  std::shared_ptr<OpenDirectory> dir;
  ASSERT_EQ(reader->open(t.path("many"), t.path("many").size(), false, nullptr, dir),
            OpenResult::Opened);
  std::unique_ptr<DirBatch> first = reader->newBatch(), second = reader->newBatch();
  std::set<std::string> names;
  int batches = 0;
  // Two batches take turns on one open directory, so each read must carry on where the other
  // batch's read stopped. Only End leaves the loop by design.
  for (DirBatch* b = first.get();; b = b == first.get() ? second.get() : first.get()) {
    ReadResult r = dir->read(*b);
    if (r == ReadResult::End) break;
    ASSERT_EQ(r, ReadResult::Entries);
    ++batches;
    ListedEntry e;
    while (b->next(e)) EXPECT_TRUE(names.insert(e.name).second) << e.name;
  }
  // The failed insert above would show a name given twice; this shows that none is missing.
  EXPECT_EQ(names.size(), size_t{n});
  // With a single batch the taking of turns would not have been tested.
  EXPECT_GT(batches, 1);
}

TEST(WindowsDirReader, OpenBelowARootRefusesWhatIsNoDirectory) {
  TempTree t;
  t.file("d/f.bin", 1);
  std::unique_ptr<DirReader> reader = systemFileSystem().newReader();
  std::unique_ptr<DirBatch> batch = reader->newBatch();
  std::shared_ptr<OpenDirectory> dir;
  const size_t rootLen = t.root().size();
  EXPECT_EQ(reader->open(t.path("d/f.bin"), rootLen, false, nullptr, dir), OpenResult::Failed);
  // Following links the handle is not looked at before the listing, which
  // fails for a file: counted the same, as an error.
  const OpenResult file = reader->open(t.path("d/f.bin"), rootLen, true, nullptr, dir);
  // The order matters: the directory may be read only if the open succeeded.
  EXPECT_TRUE(file == OpenResult::Failed ||
              (file == OpenResult::Opened && dir->read(*batch) == ReadResult::Failed));
  for (bool follow : {false, true}) {
    EXPECT_EQ(reader->open(t.path("d/missing"), rootLen, follow, nullptr, dir), OpenResult::Failed);
    EXPECT_EQ(reader->open(t.path("d"), rootLen, follow, nullptr, dir), OpenResult::Opened);
    EXPECT_EQ(reader->open(t.root(), rootLen, follow, nullptr, dir), OpenResult::Opened);
  }
  // Under Wine the profile's folders (Desktop, ...) are Linux symbolic links,
  // which show as reparse points without a name-surrogate tag: directories
  // like any other, read through. On Windows they are plain folders.
  std::wstring profile(MAX_PATH, L'\0');
  // An unset variable gives length 0 and so an empty string, which the check below turns into a
  // skip.
  profile.resize(::GetEnvironmentVariableW(L"USERPROFILE", profile.data(), MAX_PATH));
  const std::string home = win::narrow(profile.data(), profile.size());
  const DWORD attrs = ::GetFileAttributesW(win::wide(home + "\\Desktop").c_str());
  if (home.empty() || attrs == INVALID_FILE_ATTRIBUTES) GTEST_SKIP() << "no Desktop folder";
  ASSERT_EQ(reader->open(home + "\\Desktop", home.size(), false, nullptr, dir), OpenResult::Opened);
  // The folder may well be empty, so End is as good as Entries here.
  EXPECT_NE(dir->read(*batch), ReadResult::Failed);
}

TEST(WindowsSystem, DefaultRootIsDriveC) {
  // The backslash belongs to it: "C:" alone would mean the current directory on that drive.
  EXPECT_EQ(defaultRoots(), std::vector<std::string>{"C:\\"});
}

TEST(WindowsSystem, ProcessorCountFollowsTheAffinity) {
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system));
  const int64_t all = processorCount();
  EXPECT_GE(all, 1);
  // Limited to its lowest processor, the process may run on one.
  DWORD_PTR lowest = process & (~process + 1);
  // A number and its negative share only their lowest set bit: a mask of 12 (1100) gives 4 (0100).
  // Processor 0 may not be in the mask, so 1 could not be used.
  if (!::SetProcessAffinityMask(::GetCurrentProcess(), lowest))
    GTEST_SKIP() << "affinity cannot be set";
  // The count must be taken anew at each call, not kept from the first. A failure here does not
  // end the test, so the mask is still restored below.
  EXPECT_EQ(processorCount(), 1);
  ASSERT_TRUE(::SetProcessAffinityMask(::GetCurrentProcess(), process));
  EXPECT_EQ(processorCount(), all);
}

TEST(WindowsSystem, LocalOffsetComesFromTheSystemZone) {
  // The zone is the system's; under Wine it follows TZ of the Linux side,
  // and scripts/test.sh runs this test in more than one.
  struct Zone {
    const char* tz;
    int64_t winter, summer;
  } zones[] = {{"UTC", 0, 0}, {"Europe/Berlin", 3600, 7200}, {"America/New_York", -18000, -14400}};
  // No expected offset is 1, so a value that was never written cannot pass for the 0 of UTC.
  int64_t winter = 1, summer = 1, offset = 0;
  ASSERT_TRUE(localUtcOffset(1736942400, winter));  // 2025-01-15T12:00:00Z
  ASSERT_TRUE(localUtcOffset(1752580800, summer));  // 2025-07-15T12:00:00Z
  EXPECT_TRUE(
      localUtcOffset(-11644473600 + 86400, offset));   // 1601-01-02, early in the system's range
  EXPECT_FALSE(localUtcOffset(-11644473601, offset));  // before it
  // The range ends at 2^63 units of 100 ns after 1601, or 922337203685.48 seconds. Less the
  // 11644473600 up to 1970 this is 910692730085.48, so this is the first whole second past it.
  EXPECT_FALSE(localUtcOffset(910692730086, offset));  // after it
  const char* tz = std::getenv("TZ");
  for (const Zone& z : zones) {
    // Offsets are compared only when TZ names a zone of the table. In other cases the test ends as
    // skipped, after the range checks above have run.
    if (!tz || std::string(tz) != z.tz) continue;
    EXPECT_EQ(winter, z.winter);
    EXPECT_EQ(summer, z.summer);
    return;
  }
  GTEST_SKIP() << "no expected offsets for TZ=" << (tz ? tz : "(unset)");
}

TEST(WindowsSystem, CommandLinesAgreeWithTheSystemParser) {
  // A backslash is special only before a quote. "trailing space\" has to be quoted, so its last
  // backslash must be doubled or it would escape the closing quote; an empty argument needs a pair
  // of quotes to exist at all.
  const std::vector<std::string> args = {"",
                                         "two words",
                                         "trailing\\",
                                         "trailing space\\",
                                         "\"",
                                         "a\"b\"c",
                                         "\\\"",
                                         "x\\\\\"y z",
                                         "tab\there",
                                         "C:\\My Videos\\clip (1).mp4",
                                         "M\xC3\xBCll \xE6\x97\xA5\xE6\x9C\xAC"};
  // The system's parser reads the first word by simpler rules, as a program name, so the arguments
  // under test must come after one.
  std::vector<std::string> all = {"C:\\Program Files\\sizemole.exe"};
  all.insert(all.end(), args.begin(), args.end());
  const std::wstring line = win::wide(win::commandLine(all));
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(line.c_str(), &argc);
  ASSERT_NE(argv, nullptr);
  ASSERT_EQ(argc, static_cast<int>(all.size()));
  for (int i = 0; i < argc; ++i) EXPECT_EQ(win::narrow(argv[i], std::wcslen(argv[i])), all[i]) << i;
  ::LocalFree(argv);
  // Our own parser leaves out the program name, hence the comparison with `args` and not with
  // `all`.
  EXPECT_EQ(win::parseCommandLine(win::narrow(line.data(), line.size())), args);
}

}  // namespace
}  // namespace sizemole
