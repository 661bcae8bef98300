// Tests of the result lines, summary, JSON document and HTML report, against exact texts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/path.h"
#include "product.h"
#include "report/writers.h"
#include "support/html_report.h"
#include "support/time_zone.h"

namespace sizemole {
namespace {

// Accepts the first `okWrites` writes, then fails every write; counts calls.
class FailingSink : public Sink {
 public:
  // With okWrites 0 the very first write fails; with 1 the first write is kept and the second
  // fails.
  explicit FailingSink(int okWrites) : okWrites_(okWrites) {}
  Error write(std::string_view data) override {
    ++calls;
    // The call is counted before this check, so the refused write is included: FailingSink(1) ends
    // with calls == 2 when the writer stops at once, and with more if it carries on.
    if (calls > okWrites_) return failure;
    text.append(data);
    return {};
  }
  // Tests compare a writer's result with this member through is(), to show that the sink's own
  // error comes back and not one made up on the way.
  const Error failure{"write /dev/stdout: broken pipe"};
  // Holds the accepted writes only, so after a failure it is the part of the output that got
  // through.
  std::string text;
  int calls = 0;

 private:
  int okWrites_;
};

// Counts the writes on top of collecting them.
class CountingSink : public StringSink {
 public:
  Error write(std::string_view data) override {
    ++calls;
    return StringSink::write(data);
  }
  // Tells "wrote nothing" apart from "wrote an empty string", and one write of a whole document
  // apart from many small ones; the collected text shows neither.
  int calls = 0;
};

// Makes a result that is no directory. Without t the time is a default FileTime, which the JSON
// and CSV writers show as 0001-01-01T00:00:00Z.
Result file(std::string path, int64_t size, FileTime t = {}) {
  return Result{std::move(path), size, t, false};
}

// ---- plain text lines -------------------------------------------------------

TEST(WriteText, OneLinePerResult) {
  StringSink out;
  // The sizes sit at unit borders: 8589934592 is 8 * 1024^3 and reads 8.0 GB, while 1023 is one
  // short of a KB and stays in bytes. The blank in a path is not quoted, and a directory gets no
  // mark.
  std::vector<Result> results = {file("/data/disk.img", 8589934592), file("/data/a b.txt", 1023),
                                 Result{"/data/empty", 0, {}, true}};
  ASSERT_FALSE(writeText(out, results));
  EXPECT_EQ(out.text, "8.0 GB /data/disk.img\n1023 B /data/a b.txt\n0 B /data/empty\n");
}

// A sink that says it is a terminal.
class TerminalSink : public StringSink {
 public:
  // This answer alone switches the writers to escaped names; the text is still collected as in
  // StringSink.
  bool isTerminal() const override { return true; }
};

TEST(WriteText, OnATerminalPathsThatNeedItAreEscaped) {
  // Line feed, escape and bell would act on a terminal and must come out as \n, \x1b and \a. The
  // two-byte é and the quote are harmless there and stay. Where a backslash can be part of a name
  // it is doubled, so that a real backslash followed by n cannot pass for an escaped line feed.
  const std::vector<Result> results = {file("/d/plain caf\xc3\xa9", 3), file("/d/a\nb\x1b[2J\a", 2),
                                       file("/d/q\"uote", 1), file("/d/back\\slash", 0)};
  TerminalSink terminal;
  ASSERT_FALSE(writeText(terminal, results));
  EXPECT_EQ(
      terminal.text,
      "3 B /d/plain caf\xc3\xa9\n"
      "2 B /d/a\\nb\\x1b[2J\\a\n"
      "1 B /d/q\"uote\n" +
          // A backslash is a name character only where it is no separator.
          std::string(kPathSeparator == '\\' ? "0 B /d/back\\slash\n" : "0 B /d/back\\\\slash\n"));
  // Through the buffer as the run uses it, and raw where it is no terminal.
  TerminalSink behind;
  // The buffer stands between writeText and the terminal, so equal text means the escaping still
  // happens when the terminal is only reached through it. The text is 72 or 73 bytes long, more
  // than the 64 given here.
  BufferedWriter buffered(behind, 64);
  ASSERT_FALSE(writeText(buffered, results));
  // Must come before the comparison, since the end of the text may still sit in the buffer.
  ASSERT_FALSE(buffered.flush());
  EXPECT_EQ(behind.text, terminal.text);
  StringSink pipe;
  ASSERT_FALSE(writeText(pipe, results));
  EXPECT_EQ(pipe.text,
            "3 B /d/plain caf\xc3\xa9\n2 B /d/a\nb\x1b[2J\a\n1 B /d/q\"uote\n0 B /d/back\\slash\n");
}

TEST(WriteText, NoResultsWriteNothing) {
  CountingSink out;
  ASSERT_FALSE(writeText(out, {}));
  // Not even an empty write is allowed.
  EXPECT_EQ(out.calls, 0);
}

TEST(WriteText, StopsAtTheFirstFailedWrite) {
  FailingSink out(1);
  // Each line is one write: /a gets through, /b is refused and /c is never tried, which makes two
  // calls and not three.
  Error err = writeText(out, {file("/a", 1), file("/b", 2), file("/c", 3)});
  EXPECT_TRUE(err.is(out.failure));
  EXPECT_EQ(out.text, "1 B /a\n");
  EXPECT_EQ(out.calls, 2);
}

// ---- summary line -----------------------------------------------------------

ScanReport reportWith(size_t results, int64_t elapsed, Stats stats, int64_t workers) {
  ScanReport r;
  r.roots = {"/"};
  // The summary needs only the number of results, so they are copies of one file.
  r.results.assign(results, file("/x", 1));
  r.elapsed = elapsed;
  r.stats = stats;
  r.workers = workers;
  return r;
}

// Elapsed time is rounded to milliseconds: 2345678901 ns gives 2.346s, 83456500000 ns gives
// 1m23.457s and 400000 ns gives 0s. 48318382080 bytes are 45 * 1024^3, hence 45.0 GB. Skipped and
// unreadable appear only when they are not zero, and a count of exactly 1 takes the singular.
// Stats starts with the directories while the line starts with the files, so a mix-up of the two
// would show.
TEST(WriteSummary, Table) {
  struct Case {
    size_t results;
    int64_t elapsed;
    Stats stats;  // Dirs, Files, Bytes, Errors, Skipped
    int64_t workers;
    const char* want;
  } cases[] = {
      {15,
       2345678901,
       {7890, 123456, 48318382080, 3, 12},
       7,
       "15 results in 2.346s (123,456 files, 7,890 dirs, 45.0 GB scanned, 12 skipped, "
       "3 unreadable, 7 workers)\n"},
      {1, 400000, {1, 1, 10, 0, 0}, 1, "1 result in 0s (1 file, 1 dir, 10 B scanned, 1 worker)\n"},
      {50,
       83456500000,
       {301234, 2345678, 1234567890123, 41, 0},
       15,
       "50 results in 1m23.457s (2,345,678 files, 301,234 dirs, 1.1 TB scanned, 41 unreadable, "
       "15 workers)\n"},
      {0, 0, {0, 0, 0, 0, 0}, 0, "0 results in 0s (0 files, 0 dirs, 0 B scanned, 0 workers)\n"},
      {2,
       12000000,
       {2, 2, 2048, 0, 1},
       2,
       "2 results in 12ms (2 files, 2 dirs, 2.0 KB scanned, 1 skipped, 2 workers)\n"},
      {1,
       0,
       {0, 0, 0, 1, 0},
       1,
       "1 result in 0s (0 files, 0 dirs, 0 B scanned, 1 unreadable, 1 worker)\n"},
  };
  for (const Case& c : cases) {
    StringSink err;
    EXPECT_FALSE(writeSummary(err, reportWith(c.results, c.elapsed, c.stats, c.workers)));
    EXPECT_EQ(err.text, c.want);
  }
}

TEST(WriteSummary, ReturnsTheErrorOfItsLastWrite) {
  ScanReport r = reportWith(3, 1, {1, 2, 3, 4, 5}, 2);
  // Here each write fails, the last one included, so the error must come back.
  FailingSink failing(0);
  EXPECT_TRUE(writeSummary(failing, r).is(failing.failure));

  // A failure of an earlier part does not hide a later success.
  class FailFirst : public Sink {
   public:
    Error write(std::string_view data) override {
      // The count goes up after the comparison, so only the first call fails and later ones are
      // collected.
      if (calls++ == 0) return Error("first write failed");
      text.append(data);
      return {};
    }
    int calls = 0;
    std::string text;
  } failFirst;
  // No error comes back although the start of the line is lost, because the last write went
  // through. The text kept shows where the first write ends: right after the scanned size.
  EXPECT_FALSE(writeSummary(failFirst, r));
  EXPECT_EQ(failFirst.text, ", 5 skipped, 4 unreadable, 2 workers)\n");
}

TEST(WriteSummary, MatchedCountDiskSizesAndExtensionRows) {
  ScanReport r = reportWith(2, 12000000, {2, 5, 2048, 1, 3}, 2);
  const struct {
    bool filtered, allocated, byExtension;
    // Shown when filtered is set, even at 0, unlike the skipped and unreadable counts. With
    // filtered off it is left out whatever it holds, as the case with 99 shows.
    int64_t matched;
    const char* want;
  } cases[] = {
      {true, false, false, 0,
       "2 results in 12ms (5 files, 2 dirs, 2.0 KB scanned, 0 matched, 3 skipped, 1 unreadable, "
       "2 workers)\n"},
      {true, true, false, 1234,
       "2 results in 12ms (5 files, 2 dirs, 2.0 KB on disk, 1,234 matched, 3 skipped, "
       "1 unreadable, 2 workers)\n"},
      {false, true, false, 99,
       "2 results in 12ms (5 files, 2 dirs, 2.0 KB on disk, 3 skipped, 1 unreadable, 2 workers)\n"},
      // with totals by extension the result count is the number of rows
      {false, false, true, 0,
       "1 result in 12ms (5 files, 2 dirs, 2.0 KB scanned, 3 skipped, 1 unreadable, 2 workers)\n"},
  };
  for (const auto& c : cases) {
    // The report is reused for all cases, so each flag is set anew in every round; otherwise one
    // case would leak into the next.
    r.filtered = c.filtered;
    r.allocated = c.allocated;
    r.byExtension = c.byExtension;
    // The row is there in every case, but it counts as the result only with byExtension: the line
    // then says 1 result, and otherwise 2 for the two files.
    r.extensions = {ExtTotal{"iso", 2048, 1}};
    r.matched = c.matched;
    StringSink err;
    EXPECT_FALSE(writeSummary(err, r));
    EXPECT_EQ(err.text, c.want);
  }
}

// ---- totals by extension as text --------------------------------------------

// A report of totals by extension over 10,000 bytes scanned.
ScanReport extensionReport() {
  ScanReport r;
  r.roots = {"/data"};
  r.byExtension = true;
  // Two rows have an empty extension; the fourth field tells them apart, true meaning the (other)
  // row and its default the (none) row. The last name holds a comma and a quote to exercise
  // quoting in CSV and JSON.
  r.extensions = {ExtTotal{"mkv", 6152, 42}, ExtTotal{"", 2000, 1}, ExtTotal{"", 1500, 7, true},
                  ExtTotal{"tar.gz", 1, 1}, ExtTotal{"a,\"b", 0, 2}};
  // The file counts of the rows add up to these 53 files, but their sizes add up to 9653 and not
  // to 10000. A share taken of the sum of the rows instead of the bytes scanned would therefore
  // give different numbers.
  r.stats = Stats{3, 53, 10000, 0, 0};
  r.elapsed = 1234567891;
  r.workers = 2;
  return r;
}

TEST(WriteExtensionText, OneLinePerRowWithCountAndShare) {
  StringSink out;
  ASSERT_FALSE(writeExtensionText(out, extensionReport()));
  // The share is size over bytes scanned with one decimal: 6152 of 10000 is 61.5%. The single byte
  // of tar.gz is 0.01% and prints as 0.0%, but its row stays. Names are not quoted in this format.
  EXPECT_EQ(out.text,
            "6.0 KB mkv (42 files, 61.5%)\n"
            "2.0 KB (none) (1 file, 20.0%)\n"
            "1.5 KB (other) (7 files, 15.0%)\n"
            "1 B tar.gz (1 file, 0.0%)\n"
            "0 B a,\"b (2 files, 0.0%)\n");

  // Nothing scanned: every share is 0.
  ScanReport empty = extensionReport();
  // The row keeps its 6152 bytes, so a plain division would be by zero; the writer has to give
  // 0.0% instead.
  empty.stats.Bytes = 0;
  empty.extensions.resize(1);
  StringSink zero;
  ASSERT_FALSE(writeExtensionText(zero, empty));
  EXPECT_EQ(zero.text, "6.0 KB mkv (42 files, 0.0%)\n");

  // The first row is accepted and the second refused; two calls show that the remaining three rows
  // are not tried.
  FailingSink failing(1);
  EXPECT_TRUE(writeExtensionText(failing, extensionReport()).is(failing.failure));
  EXPECT_EQ(failing.calls, 2);
}

// ---- JSON document ----------------------------------------------------------

// Runs a test in Central European time.
class WithZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // A POSIX zone rule: one hour ahead of UTC in winter, two from the last Sunday of March to the
    // last Sunday of October. The expected offsets +01:00 and +02:00 depend on it. Where it cannot
    // be set, skipping in SetUp also keeps the test body from running.
    if (!zone_.set("CET-1CEST,M3.5.0,M10.5.0/3"))
      GTEST_SKIP() << "a Windows process keeps the system's time zone";
  }

 private:
  testing::ScopedTimeZone zone_;
};

using WriteJSONInCET = WithZone;

// One time falls in March before the change to summer time and one in July, so both offsets appear
// and each must be the one valid at that moment, not the one valid now. Trailing zeros of the
// fraction are dropped (528731100 ns gives .5287311), and a whole second has no fraction. The & in
// the path stays as it is, and files carry no is_dir key.
TEST_F(WriteJSONInCET, TwoFiles) {
  ScanReport r;
  r.roots = {"D:\\data"};
  r.results = {
      file("D:\\data\\images\\disk.img", 8589934592, FileTime::fromUnix(1740935051, 528731100)),
      file("D:\\data\\video\\talk & demo.mp4", 734003200, FileTime::fromUnix(1721459700, 0))};
  r.stats = Stats{1874, 25310, 96471234560, 2, 0};
  r.elapsed = 1234567891;
  r.workers = 7;
  CountingSink out;
  ASSERT_FALSE(writeJSON(out, r));
  // The whole document goes out in a single write, which is what lets a failed encoding leave the
  // sink untouched.
  EXPECT_EQ(out.calls, 1);
  EXPECT_EQ(out.text, R"({
  "scanned_roots": [
    "D:\\data"
  ],
  "files": [
    {
      "path": "D:\\data\\images\\disk.img",
      "size": 8589934592,
      "mod_time": "2025-03-02T18:04:11.5287311+01:00"
    },
    {
      "path": "D:\\data\\video\\talk & demo.mp4",
      "size": 734003200,
      "mod_time": "2024-07-20T09:15:00+02:00"
    }
  ],
  "stats": {
    "dirs": 1874,
    "files": 25310,
    "bytes": 96471234560,
    "errors": 2,
    "skipped": 0
  },
  "elapsed_seconds": 1.234567891
}
)");
}

TEST_F(WriteJSONInCET, DirectoriesAndEscapedPaths) {
  ScanReport r;
  r.roots = {"data", "/srv/\"q\""};
  // The directory has a default time, written in UTC with Z even though the zone is CET, and it
  // alone gets an is_dir key. In the second path the tab and U+2028 (the bytes e2 80 a8) must be
  // escaped, while < and > stay plain.
  r.results = {Result{"/home/ann/video", 52428800000, {}, true},
               file("/home/ann/<b>\tx\xe2\x80\xa8.txt", 5, FileTime::fromUnix(0, 0))};
  r.stats = Stats{3, 1, 5, 0, 7};
  r.elapsed = 2000000000;
  StringSink out;
  ASSERT_FALSE(writeJSON(out, r));
  EXPECT_EQ(out.text, R"({
  "scanned_roots": [
    "data",
    "/srv/\"q\""
  ],
  "files": [
    {
      "path": "/home/ann/video",
      "size": 52428800000,
      "mod_time": "0001-01-01T00:00:00Z",
      "is_dir": true
    },
    {
      "path": "/home/ann/<b>\tx\u2028.txt",
      "size": 5,
      "mod_time": "1970-01-01T01:00:00+01:00"
    }
  ],
  "stats": {
    "dirs": 3,
    "files": 1,
    "bytes": 5,
    "errors": 0,
    "skipped": 7
  },
  "elapsed_seconds": 2
}
)");
}

TEST(WriteJSON, NoResultsGiveEmptyArrays) {
  // Elapsed time and stats are left at their defaults, which must come out as zeros and not as
  // missing keys.
  ScanReport r;
  r.roots = {"/"};
  StringSink out;
  ASSERT_FALSE(writeJSON(out, r));
  EXPECT_EQ(out.text, R"({
  "scanned_roots": [
    "/"
  ],
  "files": [],
  "stats": {
    "dirs": 0,
    "files": 0,
    "bytes": 0,
    "errors": 0,
    "skipped": 0
  },
  "elapsed_seconds": 0
}
)");

  // Without roots the list must still be an empty array on one line. Only the start is compared,
  // as the rest is covered above.
  r.roots.clear();
  StringSink noRoots;
  ASSERT_FALSE(writeJSON(noRoots, r));
  const std::string head = "{\n  \"scanned_roots\": [],\n  \"files\": [],\n  \"stats\": {\n";
  EXPECT_EQ(noRoots.text.substr(0, head.size()), head);
}

// Nanoseconds become seconds without padding zeros, so 2000000000 is 2 and not 2.0. Small values
// switch to an exponent: 45678 ns is still 0.000045678, but 999 ns is 9.99e-7. The largest int64_t
// loses its last digits, 9223372036.854775807 becoming 9223372036.854776, about what a double can
// hold.
TEST(WriteJSON, ElapsedSeconds) {
  struct Case {
    int64_t nanos;
    const char* want;
  } cases[] = {
      {0, "0"},
      {2000000000, "2"},
      {45678, "0.000045678"},
      {999, "9.99e-7"},
      {1, "1e-9"},
      {83456500000, "83.4565"},
      {9223372036854775807, "9223372036.854776"},
  };
  for (const Case& c : cases) {
    ScanReport r;
    r.elapsed = c.nanos;
    StringSink out;
    ASSERT_FALSE(writeJSON(out, r));
    const std::string key = "\"elapsed_seconds\": ";
    const size_t at = out.text.find(key);
    // If the key were missing, npos plus its 19 characters would wrap around to 18, and the next
    // line would compare an unrelated piece of text.
    ASSERT_NE(at, std::string::npos);
    // The value is the last one in the document, so the rest of the text is just the value and the
    // closing brace. Comparing all of it also catches extra digits.
    EXPECT_EQ(out.text.substr(at + key.size()), std::string(c.want) + "\n}\n") << c.nanos;
  }
}

TEST_F(WriteJSONInCET, TimeOutOfRangeWritesNothing) {
  ScanReport r;
  r.roots = {"/"};
  // 253402300800 is the first second of the year 10000 in UTC, 01:00 in CET. The valid file comes
  // first, to show that even a result encoded without trouble is not written when a later one
  // fails.
  r.results = {file("/ok", 2, FileTime::fromUnix(0, 0)),
               file("/future", 1, FileTime::fromUnix(253402300800, 0))};
  CountingSink out;
  Error err = writeJSON(out, r);
  // The message names the path, so the user can find the file with the bad time; the CSV writer's
  // message gives only the time.
  EXPECT_EQ(err.message(),
            "json: \"/future\": cannot encode modification time 10000-01-01T01:00:00+01:00: year "
            "outside of range [0,9999]");
  EXPECT_EQ(out.calls, 0);
}

TEST(WriteJSON, ReturnsTheSinkError) {
  ScanReport r;
  FailingSink out(0);
  EXPECT_TRUE(writeJSON(out, r).is(out.failure));
  // One call: the failed write is not tried again.
  EXPECT_EQ(out.calls, 1);
}

TEST(WriteJSON, ExtensionsSizeKindAndMatched) {
  // This report has rows by extension, so "extensions" takes the place of "files". The two flags
  // set below add "size_kind" and, at the end of the stats, "matched". Shares are unrounded
  // fractions here: tar.gz has 0.0001 where the text output says 0.0%.
  ScanReport r = extensionReport();
  r.allocated = true;
  r.filtered = true;
  r.matched = 50;
  StringSink out;
  ASSERT_FALSE(writeJSON(out, r));
  EXPECT_EQ(out.text, R"DOC({
  "scanned_roots": [
    "/data"
  ],
  "size_kind": "allocated",
  "extensions": [
    {
      "ext": "mkv",
      "size": 6152,
      "files": 42,
      "share": 0.6152
    },
    {
      "ext": "(none)",
      "size": 2000,
      "files": 1,
      "share": 0.2
    },
    {
      "ext": "(other)",
      "size": 1500,
      "files": 7,
      "share": 0.15
    },
    {
      "ext": "tar.gz",
      "size": 1,
      "files": 1,
      "share": 0.0001
    },
    {
      "ext": "a,\"b",
      "size": 0,
      "files": 2,
      "share": 0
    }
  ],
  "stats": {
    "dirs": 3,
    "files": 53,
    "bytes": 10000,
    "errors": 0,
    "skipped": 0,
    "matched": 50
  },
  "elapsed_seconds": 1.234567891
}
)DOC");

  // byExtension is still set, so a report without rows must give an empty "extensions" array and
  // not fall back to "files".
  r.extensions.clear();
  r.allocated = false;
  r.filtered = false;
  StringSink none;
  ASSERT_FALSE(writeJSON(none, r));
  const std::string head =
      "{\n  \"scanned_roots\": [\n    \"/data\"\n  ],\n  \"extensions\": [],\n";
  EXPECT_EQ(none.text.substr(0, head.size()), head);
  // matched still holds 50; clearing filtered is enough to drop the key.
  EXPECT_EQ(none.text.find("matched"), std::string::npos);
}

// ---- CSV --------------------------------------------------------------------

using WriteCSVInCET = WithZone;

TEST_F(WriteCSVInCET, FilesQuotedOnlyWhereNeeded) {
  ScanReport r;
  r.roots = {"/data"};
  // A comma, a quote or a line break forces quotes around the path, and a quote inside is doubled.
  // Blanks, semicolons, apostrophes and tabs do not. Line breaks stay raw inside the quotes, so
  // one record can span several lines of text.
  r.results = {file("/data/disk.img", 8589934592, FileTime::fromUnix(1740935051, 528731100)),
               file("/data/a,b.txt", 1, FileTime::fromUnix(1721459700, 0)),
               file("/data/say \"hi\".txt", 2, FileTime::fromUnix(0, 0)),
               file("/data/two\nlines\r.txt", 3, FileTime::fromUnix(0, 0)),
               file("/data/ spaces ;'x'\t.txt", 4, FileTime::fromUnix(0, 0)),
               Result{"/data/video", 52428800000, {}, true}};
  CountingSink out;
  ASSERT_FALSE(writeCSV(out, r));
  EXPECT_EQ(out.calls, 1);
  EXPECT_EQ(out.text,
            "path,size,mod_time,is_dir\n"
            "/data/disk.img,8589934592,2025-03-02T18:04:11.5287311+01:00,false\n"
            "\"/data/a,b.txt\",1,2024-07-20T09:15:00+02:00,false\n"
            "\"/data/say \"\"hi\"\".txt\",2,1970-01-01T01:00:00+01:00,false\n"
            "\"/data/two\nlines\r.txt\",3,1970-01-01T01:00:00+01:00,false\n"
            "/data/ spaces ;'x'\t.txt,4,1970-01-01T01:00:00+01:00,false\n"
            "/data/video,52428800000,0001-01-01T00:00:00Z,true\n");

  // The header line is written even when there is nothing to list.
  StringSink empty;
  ASSERT_FALSE(writeCSV(empty, ScanReport{}));
  EXPECT_EQ(empty.text, "path,size,mod_time,is_dir\n");
}

TEST_F(WriteCSVInCET, TimeOutOfRangeWritesNothing) {
  ScanReport r;
  r.results = {file("/ok", 2, FileTime::fromUnix(0, 0)),
               file("/future", 1, FileTime::fromUnix(253402300800, 0))};
  CountingSink out;
  EXPECT_EQ(writeCSV(out, r).message(),
            "csv: cannot encode modification time 10000-01-01T01:00:00+01:00: year outside of "
            "range [0,9999]");
  // As with JSON, the header and the valid first row must not get out before the bad time is
  // found.
  EXPECT_EQ(out.calls, 0);
}

TEST(WriteCSV, OnATerminalNamesAreEscapedBeforeQuoting) {
  ScanReport r;
  // The line feed and the escape character become plain text on a terminal, but the comma remains,
  // so the field still needs its quotes. In the pipe the same name keeps its raw bytes within the
  // quotes.
  r.results = {Result{"/d/a\nb,\x1b[2J", 1, {}, true}};
  TerminalSink terminal;
  ASSERT_FALSE(writeCSV(terminal, r));
  EXPECT_EQ(terminal.text,
            "path,size,mod_time,is_dir\n\"/d/a\\nb,\\x1b[2J\",1,0001-01-01T00:00:00Z,true\n");
  StringSink pipe;
  ASSERT_FALSE(writeCSV(pipe, r));
  EXPECT_EQ(pipe.text,
            "path,size,mod_time,is_dir\n\"/d/a\nb,\x1b[2J\",1,0001-01-01T00:00:00Z,true\n");

  ScanReport ext = extensionReport();
  // An extension comes from a file name and can hold control characters too, so both formats of
  // the totals must escape it. The bytes scanned are still 10000: 5 of them are 0.0005 in CSV and,
  // rounded up from 0.05, 0.1% in the text.
  ext.extensions = {ExtTotal{"\x1b]0;x\a", 5, 1}};
  TerminalSink extTerminal;
  ASSERT_FALSE(writeCSV(extTerminal, ext));
  EXPECT_EQ(extTerminal.text, "ext,size,files,share\n\\x1b]0;x\\a,5,1,0.0005\n");
  TerminalSink textTerminal;
  ASSERT_FALSE(writeExtensionText(textTerminal, ext));
  EXPECT_EQ(textTerminal.text, "5 B \\x1b]0;x\\a (1 file, 0.1%)\n");
}

TEST(WriteCSV, ExtensionsHaveTheirOwnColumns) {
  StringSink out;
  ASSERT_FALSE(writeCSV(out, extensionReport()));
  // The columns differ from those for files, so a reader has to go by the header. The (none) and
  // (other) labels and the unrounded shares are the same as in the JSON document.
  EXPECT_EQ(out.text,
            "ext,size,files,share\n"
            "mkv,6152,42,0.6152\n"
            "(none),2000,1,0.2\n"
            "(other),1500,7,0.15\n"
            "tar.gz,1,1,0.0001\n"
            "\"a,\"\"b\",0,2,0\n");

  FailingSink failing(0);
  EXPECT_TRUE(writeCSV(failing, extensionReport()).is(failing.failure));
}

// ---- HTML report ------------------------------------------------------------

TEST(FileURL, Table) {
  // Separators become slashes, and other bytes outside the permitted set are percent-encoded one
  // by one, so ü (c3 bc) gives %C3%BC. A device path is shortened only if a drive or a UNC share
  // follows: \\?\C:x has no separator after the colon and stays whole, its ? encoded as %3F.
  struct Case {
    const char* path;
    const char* want;  // after HTML escaping, as the row holds it
  } cases[] = {
      {"C:\\Users\\Ann\\My Videos\\clip (1).mp4",
       "file:///C:/Users/Ann/My%20Videos/clip%20%281%29.mp4"},
      {"D:\\data\\Tom & Jerry.avi", "file:///D:/data/Tom%20&amp;%20Jerry.avi"},
      {"C:\\M\xc3\xbcll\\\xc3\xa4.txt", "file:///C:/M%C3%BCll/%C3%A4.txt"},
      {"\\\\server\\share\\a#b.txt", "file:////server/share/a%23b.txt"},
      {"C:\\a;b=c,d+e$f~g.txt", "file:///C:/a;b=c,d+e$f~g.txt"},
      // device paths link their plain form
      {"\\\\?\\C:\\x\\a b.txt", "file:///C:/x/a%20b.txt"},
      {"\\\\.\\d:\\x", "file:///d:/x"},
      {"\\\\?\\C:", "file:///C:"},
      {"\\\\?\\UNC\\server\\share\\x\\a#b", "file://server/share/x/a%23b"},
      {"\\\\?\\unc\\server\\share", "file://server/share"},
      // device paths that have no plain form stay as they were
      {"\\\\?\\Volume{1}\\x", "file:////%3F/Volume%7B1%7D/x"},
      {"\\\\.\\pipe\\p", "file:////./pipe/p"},
      {"\\\\?\\C:x", "file:////%3F/C:x"},
  };
  // The separator is an argument, so Windows paths are checked on any platform. HTML escaping
  // comes second, which is why & ends up as &amp; and not as %26.
  for (const Case& c : cases) EXPECT_EQ(htmlEscape(fileURL(c.path, '\\')), c.want) << c.path;

  // With "/" as the separator a backslash is part of a name, and the link
  // must lead to that name, not to a subdirectory.
  const Case posix[] = {
      {"/home/a b.txt", "file:///home/a%20b.txt"},
      {"/srv/x_y-z.@:1", "file:///srv/x_y-z.@:1"},
      {"/t/100%'\"?<>[]{}|^`!*", "file:///t/100%25%27%22%3F%3C%3E%5B%5D%7B%7D%7C%5E%60%21%2A"},
      {"/t/a\\b", "file:///t/a%5Cb"},
      {"rel/x", "file:///rel/x"},
      {"", "file:///"},
  };
  // A relative path and an empty one also get the leading slash, so the link never takes the first
  // directory for a host.
  for (const Case& c : posix) EXPECT_EQ(htmlEscape(fileURL(c.path, '/')), c.want) << c.path;
}

TEST(HtmlEscape, ReplacesFiveCharactersInOnePass) {
  EXPECT_EQ(htmlEscape("<script>alert(1)</script>"), "&lt;script&gt;alert(1)&lt;/script&gt;");
  EXPECT_EQ(htmlEscape("a&b 'c' \"d\""), "a&amp;b &#39;c&#39; &#34;d&#34;");
  // Text that already looks escaped is escaped again, so the page shows exactly the characters of
  // the input. Replacing & in a later pass than < would wrongly turn &lt; into &amp;lt;.
  EXPECT_EQ(htmlEscape("&amp;&#39;"), "&amp;amp;&amp;#39;");
  EXPECT_EQ(htmlEscape("C:\\M\xc3\xbcll/x"), "C:\\M\xc3\xbcll/x");
  EXPECT_EQ(htmlEscape(""), "");
}

TEST(HtmlEscape, ControlsHtmlForbidsBecomeReplacementCharacters) {
  const std::string fffd = "\xef\xbf\xbd";
  // The length 12 is needed because the text contains a NUL; without it the string would end after
  // the "a".
  EXPECT_EQ(htmlEscape(std::string("a\0b\x01\x1b[31m\r\f\x7f", 12)),
            "a" + fffd + "b" + fffd + fffd + "[31m" + fffd + fffd + fffd);
  // Of the control characters tested here only tab and line feed survive; carriage return is
  // replaced above.
  EXPECT_EQ(htmlEscape("tab\tline\nfeed"), "tab\tline\nfeed");
  // C1 controls (U+0080 to U+009F); U+00A0 and other C2 sequences stay.
  EXPECT_EQ(htmlEscape("\xc2\x80\xc2\x9f\xc2\xa0\xc2\xa9<"), fffd + fffd + "\xc2\xa0\xc2\xa9&lt;");
  // A lone C2 at the end, and bytes that are no UTF-8, stay as they are.
  EXPECT_EQ(htmlEscape("\xff\x80\xc2"), "\xff\x80\xc2");
}

// Names that look alike, or would hide or forge what they are, read apart
// in the report: the terminal's escapes, and right-to-left text isolated
// element by element.
TEST(HtmlPath, NamesReadAsWhatTheyAre) {
  struct Case {
    const char* what;
    std::string path;
    char separator;
    std::string shown;
  };
  // A path is escaped only if something in it calls for it, and then as a whole: the drive path
  // with \x01 gets all its backslashes doubled, while the plain one keeps them single. Only
  // elements holding right-to-left text are wrapped in <bdi>, with the separators left outside so
  // that the order of the elements cannot flip. One literal is split after \x01 because the b that
  // follows would be read as another hex digit.
  const Case cases[] = {
      {"plain", "/home/ann/Tom & Jerry's clip.avi", '/',
       "/home/ann/Tom &amp; Jerry&#39;s clip.avi"},
      {"plain, outside ASCII", "C:\\M\xc3\xbcll\\\xc3\xa4.txt", '\\',
       "C:\\M\xc3\xbcll\\\xc3\xa4.txt"},
      {"line feed", "/t/new\nline.txt", '/', "/t/new\\nline.txt"},
      {"blank", "/t/new line.txt", '/', "/t/new line.txt"},
      {"zero width", "/t/zero\u200bwidth.txt", '/', "/t/zero\\u200bwidth.txt"},
      {"no-break space", "/t/a\u00a0b", '/', "/t/a\\u00a0b"},
      {"invalid UTF-8 (1)", "/t/bad\xff.bin", '/', "/t/bad\\xff.bin"},
      {"invalid UTF-8 (2)", "/t/bad\xfe.bin", '/', "/t/bad\\xfe.bin"},
      {"invalid UTF-8 (3)", "/t/bad\xc3.bin", '/', "/t/bad\\xc3.bin"},
      {"escape", "/t/\x1b[31mred", '/', "/t/\\x1b[31mred"},
      {"next line", "/t/a\u0085b", '/', "/t/a\\u0085b"},
      {"right-to-left mark", "/t/a\u200fb", '/', "/t/a\\u200fb"},
      {"right-to-left embedding", "/t/a\u202bb", '/', "/t/a\\u202bb"},
      {"right-to-left override", "/t/invoice\u202efdp.exe", '/', "/t/invoice\\u202efdp.exe"},
      {"override between separators", "sub/dir\u202egnp.exe/f", '/', "sub/dir\\u202egnp.exe/f"},
      {"a backslash in a name", "/t/payroll.xlsx\\readme.txt", '/',
       "/t/payroll.xlsx\\\\readme.txt"},
      {"markup in an escaped name", "/t/<b>\n", '/', "/t/&lt;b&gt;\\n"},
      // Where backslash separates, an escaped path escapes it as a terminal does.
      {"escaped, backslash separators",
       "C:\\a\x01"
       "b\\c",
       '\\', "C:\\\\a\\x01b\\\\c"},
      {"Hebrew name", "/t/\u05e9\u05dc\u05d5\u05dd.png/f", '/',
       "/t/<bdi>\u05e9\u05dc\u05d5\u05dd.png</bdi>/f"},
      {"Arabic digits", "/t/\u0663/\u0664", '/', "/t/<bdi>\u0663</bdi>/<bdi>\u0664</bdi>"},
      {"Hebrew, escaped", "/t/\u05d0\n/x", '/', "/t/<bdi>\u05d0\\n</bdi>/x"},
      {"Hebrew, backslash separators", "C:\\\u05d0\\x", '\\', "C:\\<bdi>\u05d0</bdi>\\x"},
      {"empty", "", '/', ""},
  };
  // The label names the failing case, since the paths themselves may hold control characters or
  // invalid UTF-8.
  for (const Case& c : cases) EXPECT_EQ(htmlPath(c.path, c.separator), c.shown) << c.what;
}

// The program line holds no character that HTML escaping would change.
const std::string kHeading = std::string("<h1>") + kProgramLine + "</h1>\n";

TEST(WriteHTML, FullPage) {
  ScanReport r;
  r.roots = {"/home/ann/<script>alert(1)</script>"};
  // The same path appears twice in its row under different rules: percent-encoded and then
  // HTML-escaped in the href, only HTML-escaped as visible text. Markup in a directory name must
  // not survive in either place.
  r.results = {file("/home/ann/disk.img", 8589934592),
               file("/home/ann/<script>alert(1)</script>/Tom & Jerry's clip.avi", 1536)};
  // The 2 errors and 3 skipped are set to show that the footer, unlike the summary line, does not
  // mention them.
  r.stats = Stats{1874, 25310, 1, 2, 3};
  r.elapsed = 1234567891;
  r.workers = 7;
  StringSink out;
  ASSERT_FALSE(writeHTML(out, r));
  EXPECT_EQ(out.text,
            testing::kHtmlReportHead + kHeading +
                R"(<p class="meta">Scanned: /home/ann/&lt;script&gt;alert(1)&lt;/script&gt;</p>
<table>
<tr><td class="size">8.0 GB</td><td class="path"><a href="file:///home/ann/disk.img">/home/ann/disk.img</a></td></tr>
<tr><td class="size">1.5 KB</td><td class="path"><a href="file:///home/ann/%3Cscript%3Ealert%281%29%3C/script%3E/Tom%20&amp;%20Jerry%27s%20clip.avi">/home/ann/&lt;script&gt;alert(1)&lt;/script&gt;/Tom &amp; Jerry&#39;s clip.avi</a></td></tr>
</table>
<p class="footer">25,310 files, 1,874 dirs, 1.235s, 7 workers</p>
</body>
</html>
)");
  // 28 lines up to and including <table>, one for each of the 2 files, and 4 from </table> to
  // </html>.
  EXPECT_EQ(std::count(out.text.begin(), out.text.end(), '\n'), 28 + 2 + 4);
}

TEST(WriteHTML, EmptyReportAndSingularCounts) {
  ScanReport r;
  // Several roots are joined with a comma and a blank in a single line.
  r.roots = {"C:\\", "D:\\x"};
  r.stats = Stats{1, 1, 0, 0, 0};
  r.elapsed = 400000;
  r.workers = 1;
  StringSink out;
  ASSERT_FALSE(writeHTML(out, r));
  EXPECT_EQ(out.text,
            testing::kHtmlReportHead + kHeading + R"(<p class="meta">Scanned: C:\, D:\x</p>
<table>
</table>
<p class="footer">1 file, 1 dir, 0s, 1 workers</p>
</body>
</html>
)");
}

TEST(WriteHTML, ExtensionsOnDiskWithMatchedCount) {
  ScanReport r = extensionReport();
  // Drops the last two rows but leaves the stats alone, so the footer still says 53 files while
  // the rows add up to 50.
  r.extensions.resize(3);
  r.allocated = true;
  r.filtered = true;
  r.matched = 1234;
  StringSink out;
  ASSERT_FALSE(writeHTML(out, r));
  std::string head = testing::kHtmlReportHead;
  // 39 is the length of the title element searched for and must change along with it. If the text
  // is not found, replace throws std::out_of_range and the test fails.
  head.replace(head.find("<title>sizemole - biggest files</title>"), 39,
               "<title>sizemole - biggest file types, size on disk</title>");
  // A length of 0 inserts the two column rules before </style> without removing anything.
  head.replace(head.find("</style>"), 0,
               "td.count, td.share { text-align: right; white-space: nowrap; color: #555;\n"
               "                     width: 7em; }\n");
  // Extension rows are plain text without a link, as there is no single file to open, and they
  // have two more cells for the count and the share.
  EXPECT_EQ(out.text, head + "<h1>" + kProgramLine + R"HTML( - size on disk</h1>
<p class="meta">Scanned: /data</p>
<table>
<tr><td class="size">6.0 KB</td><td class="path">mkv</td><td class="count">42 files</td><td class="share">61.5%</td></tr>
<tr><td class="size">2.0 KB</td><td class="path">(none)</td><td class="count">1 file</td><td class="share">20.0%</td></tr>
<tr><td class="size">1.5 KB</td><td class="path">(other)</td><td class="count">7 files</td><td class="share">15.0%</td></tr>
</table>
<p class="footer">53 files, 3 dirs, 1,234 matched, 1.235s, 2 workers</p>
</body>
</html>
)HTML");

  // Files on disk: only the title and the heading change.
  ScanReport files;
  files.roots = {"/"};
  files.allocated = true;
  files.workers = 1;
  StringSink page;
  ASSERT_FALSE(writeHTML(page, files));
  EXPECT_NE(page.text.find("<title>sizemole - biggest files, size on disk</title>\n<style>"),
            std::string::npos);
  // The extra column rules belong to the extension table only and must not appear on a page of
  // files.
  EXPECT_EQ(page.text.find("td.count"), std::string::npos);
}

TEST(WriteHTML, StopsAtTheFirstFailedWrite) {
  ScanReport r;
  r.roots = {"/"};
  r.results = {file("/a", 1), file("/b", 2), file("/c", 3)};
  r.workers = 2;
  // All five rounds expect a failure, so the page must take at least five writes. The cut falls at
  // a different place each time.
  for (int ok = 0; ok < 5; ++ok) {
    FailingSink out(ok);
    Error err = writeHTML(out, r);
    ASSERT_TRUE(err.is(out.failure)) << ok;
    EXPECT_EQ(out.calls, ok + 1);
    // What got through is the beginning of the full page.
    StringSink full;
    ASSERT_FALSE(writeHTML(full, r));
    EXPECT_EQ(full.text.compare(0, out.text.size(), out.text), 0);
    // The text that got through must be strictly shorter than the page; otherwise the check above
    // could pass on a complete one.
    EXPECT_LT(out.text.size(), full.text.size());
  }
}

}  // namespace
}  // namespace sizemole
