// End-to-end tests of the command line's fixed answers: manual, version, identity and errors.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/run_process.h"
#include "support/tree.h"

namespace sizemole::testing {
namespace {

using Args = std::vector<std::string>;

// The manual, written out here line for line and independent of the
// program's own copy.
const std::string kManual = R"MANUAL(
NAME
    sizemole - fast parallel search for the biggest files

USAGE
    sizemole [options] [root]

    Searches <root> and everything below it, or drive C:\ when no root is
    given, and reports the biggest files. There is no index and no background
    service, so a result is never stale.

    Options may come before or after <root> and may be written with one or two
    dashes (-json, --json). Everything after a bare "--" is taken literally.

ARGUMENTS
    [root]              Directory to search. Must exist. Without it drive C:\
                        is scanned (on Windows; elsewhere /).

HOW MANY
    -n <count>          How many results to report (default 15).

WHAT
    -dirs               Report the biggest directories instead of files. Each
                        directory is sized by its own direct files only: the
                        whole tree is still walked, but subdirectory bytes do
                        not add to the parent, so a folder holding one huge
                        subtree does not eclipse every sibling. Empty
                        directories are reported with size 0.

OUTPUT
    Plain text prints one entry per line: size, a space and the path, biggest
    first. In -dirs mode the paths are directories.

    -json               Print one JSON object instead, with the scanned roots,
                        the results (path, size, mod_time, is_dir), the
                        counters and the elapsed seconds.
    -html               Print a self-contained HTML report page.
    -quiet              Print results only: no first line, no summary.

    Results go to stdout. The program line and the summary go to stderr, so
    pipes and redirects receive results only.

    Summary counters: "unreadable" are directories that could not be opened,
    such as access denied; "skipped" are links and excluded or hidden entries.

WHERE TO LOOK
    -exclude <list>     Comma-separated directory names or patterns not to
                        enter: "node_modules,.git,$RECYCLE.BIN".
    -skip-hidden        Skip hidden and system entries.
    -follow             Follow symlinks and junctions (skipped by default).
                        Loops are detected, so this always terminates.

PERFORMANCE
    -workers <n>        Directories read in parallel (default: CPU cores minus
                        one). On an HDD or a network drive try -workers 4.
                        Keeping the top n files instead of every file keeps
                        memory flat even on a full-disk scan.

FILTERS AND TOTALS
    Filters choose what is reported; the walk and the summary counters stay
    the same, and the summary adds how many entries matched (in the JSON
    document "matched", after the counters).

    -min-size <size>    Only files (with -dirs: directories) of at least
                        <size>: bytes, or a number with K, M, G, T or P in
                        steps of 1024 (100M is 104,857,600 bytes; 1.5G).
    -ext <list>         Only files with one of these extensions, compared
                        without case: "iso,mkv,zip". A leading dot is
                        allowed; tar.gz matches the end of the name.
    -newer <when>       Only files changed after <when>: a date, 2024-05-31
                        (local midnight), an RFC 3339 time such as
                        2024-05-31T18:00:00+02:00, or an age: 30d, 12h, 90m
                        (w for weeks and s for seconds work too).
    -older <when>       Only files changed before <when>.

    With -dirs, -ext, -newer and -older choose the files that make up a
    directory's size; directories without such files are not reported.

    A name's extension is the part after its last dot. A name has none when
    it holds no dot, when only dots come before its last dot (.bashrc) or
    when it ends in a dot; such files count as "(none)".

    -by-ext             Report the -n extensions holding the most bytes
                        instead of files: size, number of files and share
                        of the bytes scanned. Beyond 65,536 different
                        extensions the rest are counted as "(other)".
    -allocated          Count the space files take on disk, not their listed
                        size: sparse and compressed files count less, and a
                        file with several hard links counts once, under the
                        first path met. The JSON document says so with
                        "size_kind": "allocated"; the HTML heading too.
    -xdev               Stay on the file system of <root>: directories on
                        other file systems are skipped.
    -csv                Print CSV instead (RFC 4180, lines end in LF) with
                        the columns path,size,mod_time,is_dir; with -by-ext
                        ext,size,files,share, the share as a fraction of 1.
    -no-progress        Show no progress line. On a terminal, stderr shows
                        one while the scan runs and erases it at the end.

OTHER
    -h, --help          Print this manual.
    -version            Print the version.

EXAMPLES
    sizemole C:\
        The 15 biggest files on drive C.

    sizemole -n 50 D:\data
        The 50 biggest files under D:\data.

    sizemole -dirs D:\media
        The directories under D:\media holding the most of their own data,
        e.g. the folders with the movies in them, without one nesting level
        swallowing the whole total.

    sizemole -exclude "$RECYCLE.BIN,System Volume Information"
        Drive C:\, recycle bin and restore points left out.

    sizemole C:\Users\me -json | ConvertFrom-Json
        The result as JSON in PowerShell.

    sizemole D:\ > report.html -html
        An HTML report written to a file. In cmd.exe use /html instead of
        -html only if your shell mangles the dash; it does not.

EXIT CODES
    0   The scan finished, whether or not anything was found. Unreadable
        directories are counted in the summary and do not fail the run.
    1   Bad option, missing or bad root, or an output write failure.
)MANUAL";

// Each argument gets its own quotes, so {"-n", "0"} becomes '-n' '0' in a failure message and an
// empty argument still shows as ''. The tests with case tables attach this text to their checks,
// because the loop alone would not tell which command line failed.
std::string describe(const Args& args) {
  std::string s;
  // The inner parentheses make a std::string first; adding the separator straight to the quote
  // would be a sum of two character pointers, which does not compile.
  for (const std::string& a : args) s += (s.empty() ? "" : " ") + ("'" + a + "'");
  return s;
}

// The help test compares the program's output with kManual byte for byte, so a slip in this copy
// would look like a fault of the program. Checking the shape here tells the two apart. A line
// added to the manual must be added to kManual and to the count below.
TEST(CliManual, ManualTextHasItsFixedShape) {
  // Guards the expected text itself: 128 lines, none over 78 characters.
  ASSERT_EQ(kManual.front(), '\n');
  // The raw string starts with the line feed after its opening parenthesis. It is dropped here so
  // that it does not count as a 129th line; the help test keeps it, as the blank line below the
  // program line.
  const std::string manual = kManual.substr(1);
  // splitLines gives no empty last element for text that ends in a line feed, so the count is that
  // of the real lines.
  EXPECT_EQ(splitLines(manual).size(), 128u);
  for (const std::string& line : splitLines(manual)) EXPECT_LE(line.size(), 78u) << line;
  // A tab counts as one character in the width check above but takes up more columns on a
  // terminal.
  EXPECT_EQ(manual.find('\t'), std::string::npos);
}

// Help wins over faults that show up after parsing: "-n 0" is out of range and "-json -html"
// contradict each other, yet with -h behind them both print the manual and exit with 0. It also
// wins over -version, and a value attached to it, as in "-help=x", is ignored.
TEST(CliManual, HelpRequestsPrintProgramLineBlankLineAndManual) {
  const std::vector<Args> cases = {{"-h"},
                                   {"--help"},
                                   {"-help"},
                                   {"--h"},
                                   {"-help=x"},
                                   {"D", "-h"},
                                   {"-h", "D"},
                                   {"-n", "0", "-h"},
                                   {"-json", "-html", "-h"},
                                   {"-version", "-h"}};
  for (const Args& args : cases) {
    ProcessResult r = runSizemole(args);
    // No separate blank line is added, since kManual brings its own line feed at the front.
    EXPECT_EQ(r.out, kLine + "\n" + kManual) << describe(args);
    EXPECT_EQ(r.err, "") << describe(args);
    EXPECT_EQ(r.exitCode(), 0) << describe(args);
  }
  // After a bare "--" an -h is a root, not a help request.
  ProcessResult r = runSizemole({"-n", "5", "--", "-h", "b"});
  // Two roots are given on purpose, "-h" and "b". The complaint about more than one root proves
  // that -h was counted as a root; had it been read as an option, the manual would be on standard
  // output and the exit code 0.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kLine + "\nerror: expected at most one search root\n" + kUsageLines);
  EXPECT_EQ(r.exitCode(), 1);
}

// The counterpart of "-n 0 -h" above: an unknown option stops the parsing where it stands, so the
// -h behind it is not reached. Range and combination checks come later and lose to help.
TEST(CliManual, AnEarlierOptionErrorWinsOverHelp) {
  ProcessResult r = runSizemole({"-bogus", "-h"});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kLine + "\nerror: flag provided but not defined: -bogus\n" + kUsageLines);
  EXPECT_EQ(r.exitCode(), 1);
}

TEST(CliVersion, PrintsTheProgramLineOnStandardOutputOnly) {
  // The last two rows hold a count of 0, two roots, a missing root and a negative worker count.
  // All are accepted, so the version has to be answered before values are checked and before the
  // root is looked up.
  const std::vector<Args> cases = {{"-version"},
                                   {"--version"},
                                   {"-version=true"},
                                   {"-version", "-n", "0", "-json", "-html", "a", "b"},
                                   {"/does/not/exist", "-version", "-workers", "-3"}};
  for (const Args& args : cases) {
    ProcessResult r = runSizemole(args);
    EXPECT_EQ(r.out, kLine + "\n") << describe(args);
    EXPECT_EQ(r.err, "") << describe(args);
    EXPECT_EQ(r.exitCode(), 0) << describe(args);
  }
}

// The other tests compare with kLine, which comes from the product's own constant, so they would
// follow a wrong change to it without failing. This pattern pins the text on its own, and the
// version number in it must be changed along with the product's, as must the one in the identity
// test.
TEST(CliVersion, ProgramLineHasTheProductShape) {
  EXPECT_TRUE(
      std::regex_match(kLine, std::regex(R"(sizemole 1\.1\.0 - \(c\)[^\n]* \(https?://[^ ()]+\))")))
      << kLine;
}

// `message` is the part between "error: " and the line feed; the test adds the program line in
// front and the usage lines behind.
struct OptionErrorCase {
  Args args;
  std::string message;
};

// Some rows fix which error wins or how arguments are read. In "-n 5 -n 0" the last value counts;
// with both -n and -workers at 0, -n is reported. "-json false x" fails on two roots because a
// boolean option takes a value only after "=", which leaves "false" as a root. "--bogus=1" is
// reported as -bogus, with one dash and without its value.
TEST(CliOptionErrors, WriteProgramLineErrorAndUsageOnStandardError) {
  const std::vector<OptionErrorCase> cases = {
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-JSON"}, "flag provided but not defined: -JSON"},
      {{"-identify"}, "flag provided but not defined: -identify"},
      {{"--identify=x"}, "flag provided but not defined: -identify"},
      {{"-n", "0"}, "-n must be at least 1, got 0"},
      {{"-n", "-5"}, "-n must be at least 1, got -5"},
      {{"-n", "1e3"}, "invalid value \"1e3\" for flag -n: parse error"},
      {{"-n", "99999999999999999999"},
       "invalid value \"99999999999999999999\" for flag -n: value out of range"},
      {{"-n", "5", "-n", "0"}, "-n must be at least 1, got 0"},
      {{"-n", "0", "-workers", "0"}, "-n must be at least 1, got 0"},
      {{"-workers", "0"}, "-workers must be at least 1, got 0"},
      {{"-json", "-html"}, "use -json or -html, not both"},
      {{"a", "b"}, "expected at most one search root"},
      {{"-json", "false", "x"}, "expected at most one search root"},
      {{"a", "--", "-n"}, "expected at most one search root"},
      {{"-exclude"}, "flag needs an argument: -exclude"},
      // patterns match names: one with a separator could never match
      {{"-exclude", "node_modules, cache/tmp", "x"},
       "-exclude patterns match names, not paths: \"cache/tmp\""},
      {{"-n"}, "flag needs an argument: -n"},
      {{"---json"}, "bad flag syntax: ---json"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"-json=maybe"}, "invalid boolean value \"maybe\" for -json: parse error"},
      {{"-quiet", "-bogus"}, "flag provided but not defined: -bogus"},
      {{"-bogus", "-quiet"}, "flag provided but not defined: -bogus"},
  };
  for (const OptionErrorCase& c : cases) {
    const Args& args = c.args;
    ProcessResult r = runSizemole(args);
    EXPECT_EQ(r.out, "") << describe(args);
    // The whole of standard error is compared, so extra text fails too. The program line is
    // expected even in the rows with -quiet: an option error is written in full whatever the order
    // of the two.
    EXPECT_EQ(r.err, kLine + "\nerror: " + c.message + "\n" + kUsageLines) << describe(args);
    EXPECT_EQ(r.exitCode(), 1) << describe(args);
  }
}

// A root that cannot be found is a fault of the file system, not of the syntax, so the two usage
// lines must be absent.
TEST(CliRootErrors, MissingRootIsReportedAfterTheProgramLineWithoutUsage) {
  TempTree tree;
  ProcessResult r = runSizemole({"-n", "2", tree.path("missing")});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            kLine + "\nerror: search root " + tree.path("missing") + ": " + notFoundText() + "\n");
  EXPECT_EQ(r.exitCode(), 1);

  // -quiet leaves only the error.
  r = runSizemole({"-quiet", "missing"}, inDir(tree.root()));
  // The second run passes a relative root from inside the tree. The error repeats it as typed,
  // "missing", and does not expand it to a full path, unlike the error for a root that is a file.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "error: search root missing: " + notFoundText() + "\n");
  EXPECT_EQ(r.exitCode(), 1);
}

TEST(CliRootErrors, RootAfterDoubleDashIsTakenLiterally) {
  TempTree tree;
  // The directory does not exist yet, so the error has to name "-json" as a root. Read as an
  // option it would leave no root at all, and the default one would be scanned.
  ProcessResult r = runSizemole({"--", "-json"}, inDir(tree.root()));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kLine + "\nerror: search root -json: " + notFoundText() + "\n");
  EXPECT_EQ(r.exitCode(), 1);

  // Once the directory exists it is scanned as the root.
  tree.file("-json/x.bin", 2048);
  // One worker is asked for because the summary states the number, and the default depends on the
  // machine's cores.
  r = runSizemole({"-workers", "1", "--", "-json"}, inDir(tree.root()));
  // The root was given as a relative name, but results carry the full path. The size is 2048 /
  // 1024 = 2.0 KB.
  EXPECT_EQ(r.out, "2.0 KB " + tree.path("-json/x.bin") + "\n");
  // The file lies directly in the root and no other directory is below it, so "1 dir" is the root
  // itself: the count includes it.
  EXPECT_EQ(scanSummary(r), "1 result in T (1 file, 1 dir, 2.0 KB scanned, 1 worker)");
  EXPECT_EQ(r.exitCode(), 0);
}

// The root is typed as "plain.txt" but the message shows it in full, so this check comes after the
// path is made absolute. Compare the missing root, which is named as typed.
TEST(CliRootErrors, AFileAsRootNamesItsAbsolutePath) {
  TempTree tree;
  tree.file("plain.txt", 10);
  ProcessResult r = runSizemole({"plain.txt"}, inDir(tree.root()));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            kLine + "\nerror: search root " + tree.path("plain.txt") + " is not a directory\n");
  EXPECT_EQ(r.exitCode(), 1);
}

// The tree and its root are valid and hold a file that would be reported, so the pattern is the
// one thing wrong. Empty standard output then shows that no result was written before the error.
TEST(CliRootErrors, BadExcludePatternFailsBeforeTheScan) {
  TempTree tree;
  tree.file("a.bin", 100);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[", "\"[\""},
      {"ok, [A-", "\"[a-\""},
      {"node_modules,[]", "\"[]\""},
  };
  // The expected text differs from the input where the program tidies the list first: "ok, [A-" is
  // split at the comma, the blank is trimmed and the letters are lowered, which gives "[a-". The
  // valid pattern in front of it is not mentioned.
  for (const auto& [list, quoted] : cases) {
    ProcessResult r = runSizemole({"-exclude", list, tree.root()});
    EXPECT_EQ(r.out, "") << list;
    EXPECT_EQ(r.err,
              kLine + "\nerror: invalid exclude pattern " + quoted + ": syntax error in pattern\n")
        << list;
    EXPECT_EQ(r.exitCode(), 1) << list;
  }
}

// Standard Base64 back to bytes; an empty result on a malformed text.
std::string base64Decode(const std::string& text) {
  // A character's position in this string is its 6-bit value: 'A' is 0, 'a' is 26, '/' is 63.
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return {};
  std::string out;
  // `acc` collects the bits and `bits` says how many at its low end are not written yet. Older
  // bits run off the top of the unsigned value without harm, since at most 12 are pending at a
  // time.
  uint32_t acc = 0;
  int bits = 0;
  size_t pad = 0;
  for (char c : text) {
    // Padding carries no bits. In "TQ==" the two letters give 12 bits: 8 become the byte 'M' and
    // the 4 left over are dropped.
    if (c == '=') {
      ++pad;
      continue;
    }
    size_t v = alphabet.find(c);
    // Once padding has begun, another letter makes the text malformed, as does a character outside
    // the alphabet.
    if (v == std::string::npos || pad > 0) return {};
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    // For "TWFu", 'T' (19) and 'W' (22) give 19 * 64 + 22 = 1238 with 12 bits pending; shifted
    // right by 4 that is 77, the letter 'M', and 4 bits wait for the next character. The mask
    // removes bytes already written.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  return out;
}

// The caller must make sure that four bytes exist from `at` on, as the index is not checked.
uint32_t bigEndian32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  // The cast matters for bytes of 0x80 and above: where char is signed they would be negative, and
  // the sign bits would overwrite the bytes gathered before. The bytes 00 00 00 0D give 13.
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// --identify outranks what stops the other requests: an unknown option before it, a bare "--", bad
// values, two roots and -h. It needs exactly two dashes and no value, as the option error rows
// show.
TEST(CliIdentify, PrintsOneCompactJsonLineWithA16PixelPngIcon) {
  const std::vector<Args> cases = {{"--identify"},
                                   {"-bogus", "--identify"},
                                   {"a", "--", "--identify"},
                                   {"--identify", "-n", "0", "-json", "-html", "x", "y"},
                                   {"-h", "--identify"}};
  // The raw string runs over the line end, so the pattern demands one line feed after the closing
  // brace. The icon is 768 Base64 characters without padding, which is 768 / 4 * 3 = 576 bytes.
  const std::regex line(
      R"re(\{"name":"sizemole","version":"1\.1\.0","description":"Find the biggest files or directories \(CLI \+ GUI\)","icon":"([A-Za-z0-9+/]{768})"\}
)re");
  for (const Args& args : cases) {
    ProcessResult r = runSizemole(args);
    EXPECT_EQ(r.err, "") << describe(args);
    EXPECT_EQ(r.exitCode(), 0) << describe(args);
    std::smatch m;
    // This must stop the test on a mismatch, because the icon is taken from the first group below.
    // The match refers to the text in r.out, which therefore has to stay alive and unchanged until
    // then.
    ASSERT_TRUE(std::regex_match(r.out, m, line)) << describe(args) << "\n" << r.out;

    const std::string png = base64Decode(m[1].str());
    // Also guards the fixed offsets below: a failed decoding gives an empty string, and reading
    // byte 24 of it would be out of bounds.
    ASSERT_EQ(png.size(), 576u);
    // The PNG signature. The length is given so that exactly these eight bytes are compared.
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // A PNG chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum. Behind the
    // 8-byte signature the length is thus at 8, the type at 12 and the data at 16.
    EXPECT_EQ(bigEndian32(png, 8), 13u);  // the IHDR chunk comes first
    EXPECT_EQ(png.substr(12, 4), "IHDR");
    EXPECT_EQ(bigEndian32(png, 16), 16u);  // width
    EXPECT_EQ(bigEndian32(png, 20), 16u);  // height
    EXPECT_EQ(png[24], 8);                 // bits per channel
    EXPECT_EQ(png[25], 6);                 // colour type: RGBA
    // The closing chunk has no data, so it is 12 bytes long and its type starts 8 bytes before the
    // end. Finding it there shows that the icon is neither cut short nor followed by other bytes.
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
  }
}

}  // namespace
}  // namespace sizemole::testing
