// Tests of the command-line options: syntax, checks, messages, exclude list and manual.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cli/options.h"
#include "platform/system.h"

namespace sizemole {

// Lets googletest print a readable record when an EXPECT_EQ on two Options fails. It is found by
// argument-dependent lookup, so it has to sit in namespace sizemole itself; inside the unnamed
// namespace below it would not be found. A field added to Options needs a line here, or two
// unequal records can print alike.
void PrintTo(const Options& o, std::ostream* os) {
  *os << "{root=\"" << o.root << "\" top=" << o.top << " dirs=" << o.dirSizes
      << " json=" << o.jsonOut << " html=" << o.htmlOut << " workers=" << o.workers
      << " follow=" << o.follow << " skipHidden=" << o.skipHidden << " exclude=\"" << o.exclude
      << "\" quiet=" << o.quiet << " version=" << o.showVersion;
  // Tests for presence, not for a non-zero number: a -min-size of 0 is set and prints "
  // minSize=0", while a record without the option prints nothing here.
  if (o.minSize) *os << " minSize=" << *o.minSize;
  for (const std::string& e : o.extensions) *os << " ext=" << e;
  // Walks over the addresses of the two optional fields, so that comparing the pointer with
  // &o.newer is enough to choose the label. An age prints as "age 3600", a point in time as its
  // seconds only, so the two kinds cannot be confused in a failure message.
  for (const auto* w : {&o.newer, &o.older}) {
    if (*w)
      *os << (w == &o.newer ? " newer=" : " older=") << ((*w)->isAge ? "age " : "")
          << ((*w)->isAge ? (*w)->ageSeconds : (*w)->time.sec);
  }
  *os << " byExt=" << o.byExtension << " allocated=" << o.allocated << " xdev=" << o.oneFileSystem
      << " csv=" << o.csvOut << " noProgress=" << o.noProgress << "}";
}

namespace {

using Args = std::vector<std::string>;

// Brackets each argument so that empty ones and ones with blanks stay visible in a failure
// message: {"-n", ""} becomes "[-n][]".
std::string join(const Args& args) {
  std::string s;
  for (const auto& a : args) s += "[" + a + "]";
  return s;
}

// A record that no parse produces, to see whether a failed parse touched it.
Options sentinel() {
  // The values must differ from what the tests pass and expect. A failed parse has to leave them
  // in place, and a successful one has to replace them all, because the expected records name only
  // the fields that the command line sets.
  return Options{.root = "untouched", .top = 99, .workers = 42, .exclude = "keep"};
}

// Checks the exact text of each failure and that it leaves the caller's record alone. The rows
// also pin down precedence: errors met while reading the arguments come first, from left to right,
// and the checks on the finished record come after them.
TEST(ParseOptions, FailureMessages) {
  // One command line and the full message it must give. Messages about a known or unknown option
  // name it with a single dash however it was typed, so "--bogus=1" is reported as -bogus; a
  // syntax error repeats the argument as it was given.
  struct Case {
    Args args;
    std::string message;
  };
  // Rows with two mistakes fix which one is reported. In {"-n", "0", "-workers", "0"} both numbers
  // parse, then -n is checked before -workers. In {"-n", "0", "a", "b"} the count of roots is
  // checked before either. Reordering the checks in the parser breaks these rows.
  const Case cases[] = {
      // malformed names
      {{"---json"}, "bad flag syntax: ---json"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"root", "-=", "-bogus"}, "bad flag syntax: -="},
      // names not in the table; case matters, the value is not shown
      {{"-bogus"}, "flag provided but not defined: -bogus"},
      {{"--bogus=1"}, "flag provided but not defined: -bogus"},
      {{"-JSON"}, "flag provided but not defined: -JSON"},
      {{"-H"}, "flag provided but not defined: -H"},
      {{"-hh"}, "flag provided but not defined: -hh"},
      {{"-Help"}, "flag provided but not defined: -Help"},
      {{"-bogus", "-h"}, "flag provided but not defined: -bogus"},
      {{"-version", "-bogus"}, "flag provided but not defined: -bogus"},
      // boolean values, quoted
      {{"-json=yes"}, "invalid boolean value \"yes\" for -json: parse error"},
      {{"-json="}, "invalid boolean value \"\" for -json: parse error"},
      {{"--quiet=TrUe"}, "invalid boolean value \"TrUe\" for -quiet: parse error"},
      {{"-dirs=\"a\\b\n"}, "invalid boolean value \"\\\"a\\\\b\\n\" for -dirs: parse error"},
      {{"-version=2", "-n", "0"}, "invalid boolean value \"2\" for -version: parse error"},
      // missing values
      {{"-exclude"}, "flag needs an argument: -exclude"},
      {{"-n"}, "flag needs an argument: -n"},
      {{"root", "--workers"}, "flag needs an argument: -workers"},
      // integers that are not numbers
      {{"-n", "1e3"}, "invalid value \"1e3\" for flag -n: parse error"},
      {{"-n="}, "invalid value \"\" for flag -n: parse error"},
      {{"-n", ""}, "invalid value \"\" for flag -n: parse error"},
      {{"-n", "--"}, "invalid value \"--\" for flag -n: parse error"},
      {{"-workers", "\x01"}, "invalid value \"\\x01\" for flag -workers: parse error"},
      {{"-n", "x", "-bogus"}, "invalid value \"x\" for flag -n: parse error"},
      // integers outside the signed 64-bit range
      {{"-n", "9223372036854775808"},
       "invalid value \"9223372036854775808\" for flag -n: value out of range"},
      {{"-n=-9223372036854775809"},
       "invalid value \"-9223372036854775809\" for flag -n: value out of range"},
      {{"-workers", "0x8000000000000000"},
       "invalid value \"0x8000000000000000\" for flag -workers: value out of range"},
      {{"-n", "18446744073709551616"},
       "invalid value \"18446744073709551616\" for flag -n: value out of range"},
      // the overflow is found before the bad digit or the bad underscore
      {{"-n", "99999999999999999999x"},
       "invalid value \"99999999999999999999x\" for flag -n: value out of range"},
      {{"-n", "_99999999999999999999"},
       "invalid value \"_99999999999999999999\" for flag -n: value out of range"},
      // the checks after a complete parse, in their order
      {{"a", "b"}, "expected at most one search root"},
      {{"D:\\a", "--", "-n"}, "expected at most one search root"},
      {{"a", "--", "b"}, "expected at most one search root"},
      {{"-n", "0", "a", "b"}, "expected at most one search root"},
      // a "--" consumed as an option's value also makes the rest positional
      {{"-exclude", "--", "a", "-json"}, "expected at most one search root"},
      {{"-n", "0"}, "-n must be at least 1, got 0"},
      {{"-n", "-5"}, "-n must be at least 1, got -5"},
      {{"-n=-9223372036854775808"}, "-n must be at least 1, got -9223372036854775808"},
      {{"-workers", "0"}, "-workers must be at least 1, got 0"},
      {{"-workers", "-0x10"}, "-workers must be at least 1, got -16"},
      {{"-n", "0", "-workers", "0"}, "-n must be at least 1, got 0"},
      {{"-workers", "0", "-json", "-html"}, "-workers must be at least 1, got 0"},
      // a typo must not start a million threads
      {{"-workers", "1025"}, "-workers must be at most 1024, got 1025"},
      {{"-workers", "1000000"}, "-workers must be at most 1024, got 1000000"},
      // a NUL would cut the root short at the system call
      {{std::string("/tmp/tree\0/zzz", 14)}, "search root must not contain a NUL character"},
      {{"-json", "-html"}, "use -json or -html, not both"},
      {{"-html", "x", "--json=1"}, "use -json or -html, not both"},
      {{"-version=false", "-json", "-html"}, "use -json or -html, not both"},
  };
  for (const Case& c : cases) {
    // A fresh record for each row, so that a change leaked by one failed parse is blamed on the
    // right command line.
    Options out = sentinel();
    Error err = parseOptions(c.args, out);
    EXPECT_EQ(err.message(), c.message) << join(c.args);
    // Help is also delivered as an Error, so an ordinary failure must not be mistaken for it: a
    // caller that tells them apart with is() would otherwise print the manual in place of the
    // message.
    EXPECT_FALSE(err.is(helpRequested())) << join(c.args);
    EXPECT_EQ(out, sentinel()) << "failed parse changed the record: " << join(c.args);
  }
}

// Compares the whole record, not only the fields of interest, so an option that also changes a
// neighbouring field is caught.
TEST(ParseOptions, ValidCommandLines) {
  struct Case {
    Args args;
    Options want;  // unnamed fields keep their defaults
  };
  // A boolean takes a value only after "=", so in {"-json", "false"} the word false becomes the
  // root and JSON stays on. In {"-json", "-json=0", "-html"} the second -json switches the first
  // one off before the formats are compared, so there is no conflict. With -version the two
  // positional arguments are neither counted nor stored: the expected root is the default one.
  const Case cases[] = {
      {{}, Options{}},
      // options before, between and after the root
      {{"D:\\data", "-n", "50", "-json"}, Options{.root = "D:\\data", .top = 50, .jsonOut = true}},
      {{"-json", "-n=50", "D:\\data"}, Options{.root = "D:\\data", .top = 50, .jsonOut = true}},
      {{"-n", "5", "D:\\x"}, Options{.root = "D:\\x", .top = 5}},
      {{"D:\\x", "-n", "5"}, Options{.root = "D:\\x", .top = 5}},
      {{"-dirs", "r", "--follow"}, Options{.root = "r", .dirSizes = true, .follow = true}},
      // every option at once, with one and two dashes
      {{"--dirs", "-html", "-workers=3", "--follow", "-skip-hidden", "-exclude", "a, b", "--quiet",
        "C:\\"},
       Options{.root = "C:\\",
               .dirSizes = true,
               .htmlOut = true,
               .workers = 3,
               .follow = true,
               .skipHidden = true,
               .exclude = "a, b",
               .quiet = true}},
      // what counts as positional
      {{"--", "-json"}, Options{.root = "-json"}},
      {{"--", "--"}, Options{.root = "--"}},
      {{"-"}, Options{.root = "-"}},
      {{""}, Options{.root = ""}},
      {{"-n", "3", "--"}, Options{.top = 3}},
      {{"x", "--"}, Options{.root = "x"}},
      {{"-json", "false"}, Options{.root = "false", .jsonOut = true}},
      {{"-json=false", "-html"}, Options{.htmlOut = true}},
      // text and integer options take the next argument whatever it is
      {{"-exclude", "-json"}, Options{.exclude = "-json"}},
      {{"-exclude", "-h"}, Options{.exclude = "-h"}},
      {{"-exclude="}, Options{.exclude = ""}},
      {{"-exclude=a=b"}, Options{.exclude = "a=b"}},
      {{"-exclude", " x\t"}, Options{.exclude = " x\t"}},
      // the last occurrence wins
      {{"-n", "5", "-n", "7"}, Options{.top = 7}},
      {{"-exclude", "a", "r", "-exclude", "b"}, Options{.root = "r", .exclude = "b"}},
      {{"-json", "-json=0", "-html"}, Options{.htmlOut = true}},
      // -version skips every check
      {{"-version", "-n", "0", "-json", "-html", "a", "b"},
       Options{.top = 0, .jsonOut = true, .htmlOut = true, .showVersion = true}},
      {{"a", "-workers", "-3", "--version=T"}, Options{.workers = -3, .showVersion = true}},
  };
  for (const Case& c : cases) {
    // Starting from the sentinel rather than from defaults shows that success replaces the whole
    // record. For {"-n", "5", "-n", "7"} the workers must go from 42 back to the default although
    // no argument mentions them.
    Options out = sentinel();
    Error err = parseOptions(c.args, out);
    // An Error converts to true when it holds a failure. The ASSERT form leaves the test at the
    // first bad row, so the rows after it are not run.
    ASSERT_FALSE(err) << join(c.args) << ": " << err.message();
    EXPECT_EQ(out, c.want) << join(c.args);
  }
}

// Covers the options that choose entries and totals: first the values they store, then the
// messages they fail with.
TEST(ParseOptions, FiltersAndTotals) {
  // Builds the expected value for an age. The number of seconds is kept as given and is not turned
  // into a date while parsing, so the expectation does not depend on the clock.
  const auto age = [](int64_t sec) { return text::When{FileTime{}, sec, true}; };
  // Builds the expected value for a point in time: the age part is zero and isAge is false, the
  // reverse of the helper above.
  const auto at = [](int64_t sec) { return text::When{FileTime::fromUnix(sec, 0), 0, false}; };
  struct Case {
    Args args;
    Options want;  // unnamed fields keep their defaults
  };
  // Sizes count in steps of 1024: 100M is 100 * 1024 * 1024 = 104857600. An extension list is
  // split at commas, trimmed, freed of a leading dot and lowered, also beyond ASCII, so " .Zip" is
  // stored as "zip". A second -ext replaces the first list instead of adding to it. An age of 30d
  // is 30 * 86400 seconds.
  const Case cases[] = {
      {{"-min-size", "100M"}, Options{.minSize = 104857600}},
      {{"--min-size=0", "r"}, Options{.root = "r", .minSize = 0}},
      {{"-min-size", "1K", "-min-size", "2K"}, Options{.minSize = 2048}},
      {{"-ext", "iso,MKV, .Zip,tar.GZ"}, Options{.extensions = {"iso", "mkv", "zip", "tar.gz"}}},
      {{"-ext=ÄRGER"}, Options{.extensions = {"ärger"}}},
      {{"-ext", "iso", "-ext", "mkv"}, Options{.extensions = {"mkv"}}},
      {{"-newer", "30d"}, Options{.newer = age(30 * 86400)}},
      {{"-older=2024-05-31T18:00:00Z"}, Options{.older = at(1717178400)}},
      {{"-newer", "1h", "-older", "90m"}, Options{.newer = age(3600), .older = age(5400)}},
      {{"-by-ext", "-csv", "-allocated", "-xdev", "-no-progress", "r"},
       Options{.root = "r",
               .byExtension = true,
               .allocated = true,
               .oneFileSystem = true,
               .csvOut = true,
               .noProgress = true}},
      {{"-dirs", "-min-size", "1G", "-csv"},
       Options{.dirSizes = true, .minSize = 1 << 30, .csvOut = true}},
      {{"-csv=false", "-json"}, Options{.jsonOut = true}},
      // a value that looks like an option is still the value
      {{"-ext", "-json"}, Options{.extensions = {"-json"}}},
      // -version skips the checks that follow the parse
      {{"-version", "-csv", "-json", "-dirs", "-by-ext"},
       Options{.dirSizes = true,
               .jsonOut = true,
               .showVersion = true,
               .byExtension = true,
               .csvOut = true}},
  };
  for (const Case& c : cases) {
    Options out = sentinel();
    Error err = parseOptions(c.args, out);
    ASSERT_FALSE(err) << join(c.args) << ": " << err.message();
    EXPECT_EQ(out, c.want) << join(c.args);
    // States filtered() in terms of the four filter fields. Since minSize is tested for presence,
    // "-min-size=0" counts as a filter even though no size is below it; the output options such as
    // -csv do not count.
    EXPECT_EQ(out.filtered(), out.minSize || !out.extensions.empty() || out.newer || out.older);
  }

  // Failures of the same options. Size: 9000P is 9000 * 2^50, about 1.01e19, which exceeds the
  // signed 64-bit maximum of about 9.22e18. Extensions: " , " leaves no piece at all, while
  // "iso,." leaves a piece that is empty once its dot is gone, hence two messages. Dates: 2023 is
  // no leap year, so February 29 has the right form but does not exist.
  const struct {
    Args args;
    std::string message;
  } errors[] = {
      {{"-min-size", "100Q"},
       "invalid value \"100Q\" for flag -min-size: expected bytes with an optional K, M, G, T or "
       "P, as in 100M or 1.5G"},
      {{"-min-size=-1"},
       "invalid value \"-1\" for flag -min-size: expected bytes with an optional K, M, G, T or P, "
       "as in 100M or 1.5G"},
      {{"-min-size", "9000P"}, "invalid value \"9000P\" for flag -min-size: value out of range"},
      {{"-min-size"}, "flag needs an argument: -min-size"},
      {{"-ext", ""}, "invalid value \"\" for flag -ext: no extension in the list"},
      {{"-ext", " , "}, "invalid value \" , \" for flag -ext: no extension in the list"},
      {{"-ext", "iso,."}, "invalid value \"iso,.\" for flag -ext: empty extension in the list"},
      {{"-newer", "yesterday"},
       "invalid value \"yesterday\" for flag -newer: expected a date (2024-05-31), an RFC 3339 "
       "time or an age (30d, 12h, 90m)"},
      {{"-older", "2023-02-29"}, "invalid value \"2023-02-29\" for flag -older: no such date"},
      {{"-older", "2023-02-28T25:00:00Z"},
       "invalid value \"2023-02-28T25:00:00Z\" for flag -older: no such time"},
      {{"-newer", "99999999999999999999d"},
       "invalid value \"99999999999999999999d\" for flag -newer: value out of range"},
      {{"-by-ext=2"}, "invalid boolean value \"2\" for -by-ext: parse error"},
      // the first failure wins, also over a later help request
      {{"-newer", "x", "-min-size", "y", "-h"},
       "invalid value \"x\" for flag -newer: expected a date (2024-05-31), an RFC 3339 time or "
       "an age (30d, 12h, 90m)"},
      // formats and modes that exclude each other; -json with -html keeps its message
      {{"-json", "-csv"}, "use -json or -csv, not both"},
      {{"-csv", "-html"}, "use -html or -csv, not both"},
      {{"-csv", "-html", "-json"}, "use -json or -html, not both"},
      {{"-dirs", "-by-ext"}, "use -dirs or -by-ext, not both"},
      {{"-n", "0", "-dirs", "-by-ext"}, "-n must be at least 1, got 0"},
  };
  // Runs like the loop in FailureMessages: exact message first, then proof that the record was not
  // touched.
  for (const auto& c : errors) {
    Options out = sentinel();
    EXPECT_EQ(parseOptions(c.args, out).message(), c.message) << join(c.args);
    EXPECT_EQ(out, sentinel()) << "failed parse changed the record: " << join(c.args);
  }
}

// Fixes the integer syntax shared by -n and -workers: optional sign, optional base prefix, then
// digits with single underscores between them.
TEST(ParseOptions, IntegerForms) {
  struct Case {
    std::string text;
    int64_t value;
  };
  // A leading zero means octal, so "015" is 8 + 5 = 13 and "0_600" is 6 * 64 = 384. An underscore
  // may follow the prefix, and the lone zero counts as one, which is why "0_1" is valid while "_1"
  // is not. The last rows reach the maximum in each base: 63 binary ones and 21 octal sevens are
  // both 2^63 - 1.
  const Case valid[] = {
      {"1", 1},
      {"+7", 7},
      {"0x10", 16},
      {"0X1f", 31},
      {"0xAbC", 2748},
      {"015", 13},
      {"0o17", 15},
      {"0O17", 15},
      {"0b101", 5},
      {"0B1_0", 2},
      {"1_000", 1000},
      {"1_2_3", 123},
      {"0x_1", 1},
      {"0x_f_f", 255},
      {"0_1", 1},
      {"0_600", 384},
      {"00017", 15},
      {"9223372036854775807", INT64_MAX},
      {"0x7fffffffffffffff", INT64_MAX},
      {"0b" + std::string(63, '1'), INT64_MAX},
      {"0777777777777777777777", INT64_MAX},
  };
  // Read through -n, which must be at least 1 after parsing, so this table can hold positive
  // values only.
  for (const Case& c : valid) {
    Options out;
    Error err = parseOptions({"-n", c.text}, out);
    ASSERT_FALSE(err) << c.text << ": " << err.message();
    EXPECT_EQ(out.top, c.value) << c.text;
  }
  // The same forms with a sign, read through -workers to see negatives.
  Options out;
  // Adding -version skips the range checks, so a negative number of workers reaches the record
  // instead of failing with "must be at least 1".
  ASSERT_FALSE(parseOptions({"-workers", "-0x1", "-version"}, out));
  EXPECT_EQ(out.workers, -1);
  // The lowest 64-bit value has a magnitude one larger than the highest. A parser that read the
  // digits into an int64_t and negated afterwards would reject or overflow it.
  ASSERT_FALSE(parseOptions({"-workers=-9223372036854775808", "-version"}, out));
  EXPECT_EQ(out.workers, INT64_MIN);
  // The sign stands before the base prefix and the underscore rule still holds: 0b1_0 is 2, so the
  // result is -2. The opposite order, "0x-1", is among the refused texts below.
  ASSERT_FALSE(parseOptions({"-workers=-0b1_0", "-version"}, out));
  EXPECT_EQ(out.workers, -2);

  // Each text breaks one rule: an underscore that is doubled, leading or trailing, a prefix
  // without digits, a digit outside its base ("08" is octal), a fraction or exponent, a blank, a
  // second sign, or decimal digits of another script. Blanks are not trimmed, so " 1" and "1 "
  // fail.
  const std::string notNumbers[] = {"1__0", "_1",   "1_", "0x1_", "0_",  "0x__1", "_",   "0x",
                                    "0X",   "0b",   "0o", "0b2",  "08",  "09",    "0o8", "0xg",
                                    "1e3",  "1.0",  "1 ", " 1",   "+",   "-",     "--5", "+-5",
                                    "-+5",  "0x-1", "١",  "a",    "0b_", "1_0_",  "٣"};
  for (const std::string& text : notNumbers) {
    Options o;
    // The text goes into the expected message unescaped. That works because no entry holds a
    // quote, a backslash or a control character, which the parser would show escaped.
    EXPECT_EQ(parseOptions({"-n", text}, o).message(),
              "invalid value \"" + text + "\" for flag -n: parse error")
        << text;
  }
}

// Fixes which words a boolean option accepts after "=" and that everything else is an error, not
// false.
TEST(ParseOptions, BooleanWords) {
  // The word has to be attached with "="; as a separate argument it would be taken for the root
  // and -follow would be true whatever it said.
  for (const char* word : {"1", "t", "T", "TRUE", "true", "True"}) {
    Options out;
    ASSERT_FALSE(parseOptions({std::string("-follow=") + word}, out)) << word;
    EXPECT_TRUE(out.follow) << word;
  }
  for (const char* word : {"0", "f", "F", "FALSE", "false", "False"}) {
    Options out;
    // The plain -follow in front sets the field to true first. Without it the false words would
    // pass even if they were ignored, because false is the default.
    ASSERT_FALSE(parseOptions({"-follow", std::string("--follow=") + word}, out)) << word;
    EXPECT_FALSE(out.follow) << word;
  }
  // Only all lower case, all upper case or a leading capital is accepted, so "tRUE" fails. Blanks
  // around the word are not trimmed.
  for (const char* word : {"yes", "no", "on", "tRUE", "2", " true", "true "}) {
    Options out;
    EXPECT_EQ(parseOptions({std::string("-skip-hidden=") + word}, out).message(),
              "invalid boolean value \"" + std::string(word) + "\" for -skip-hidden: parse error");
  }
}

// Help comes back as a special Error rather than as a field of the record, so it leaves the record
// as untouched as a failure does.
TEST(ParseOptions, HelpRequest) {
  // Help ends the reading at once: what follows, such as -bogus or a -n without a value, is not
  // looked at, and a value as in "--help=no" is ignored. It also comes before the checks on the
  // finished record, so "-n 0 -h" and "-json -html -h" still ask for help. An error further left
  // wins, as the {"-bogus", "-h"} row of FailureMessages shows.
  const Args helps[] = {
      {"-h"},
      {"--help"},
      {"-help"},
      {"--h"},
      {"-h=1"},
      {"--help=no"},
      {"D:\\a", "-h"},
      {"-h", "D:\\a"},
      {"-n", "0", "-h"},
      {"-json", "-html", "-h"},
      {"-version", "-h"},
      {"a", "b", "-help"},
      {"-h", "-bogus"},
      {"-h", "-n"},
  };
  for (const Args& args : helps) {
    Options out = sentinel();
    Error err = parseOptions(args, out);
    EXPECT_TRUE(err.is(helpRequested())) << join(args) << ": " << err.message();
    EXPECT_EQ(out, sentinel()) << join(args);
  }

  // Recognised by identity, also through wrapping, never by its message.
  Error wrapped(helpRequested().message() + "\nusage", helpRequested());
  // A second layer, so that is() has to follow the chain of causes and not look just one level
  // down.
  Error twice("outer: " + wrapped.message(), wrapped);
  EXPECT_TRUE(wrapped.is(helpRequested()));
  EXPECT_TRUE(twice.is(helpRequested()));
  EXPECT_FALSE(Error(helpRequested().message()).is(helpRequested()));

  // After "--", or as a text option's value, -h is an argument.
  Options out;
  // Success is asserted first: had -h been read as help here, the call would return an Error and
  // the root would not have been stored.
  ASSERT_FALSE(parseOptions({"--", "-h"}, out));
  EXPECT_EQ(out.root, "-h");
}

// What differs between the Windows and the POSIX customs: "/?", a root
// with a quote, and the separators an -exclude pattern may not hold.
TEST(ParseOptions, WindowsAndPosixCustoms) {
  using enum ArgumentCustom;
  // Marks rows that expect help. It cannot clash with the other outcomes, since none of the
  // expected messages is just this word.
  constexpr const char* kHelp = "help";
  // One command line under one platform's rules. The outcome is a string in three forms, and the
  // loop tells them apart by their text.
  struct Case {
    Args args;
    ArgumentCustom custom;
    std::string outcome;  // kHelp, an error message, or "root=" and the root
  };
  // A backslash before a closing quote escapes that quote under the usual Windows argument rules,
  // so the rest of the command line is glued to the path. A quote cannot occur in a Windows file
  // name, which makes it a sure sign of this mistake; on POSIX it is legal, and the root is
  // accepted.
  const std::string quoteHint = " contains a quote; drop the backslash before the closing quote";
  // The separators differ too: "a\b" is a plain name on POSIX but a path on Windows, while "/" is
  // refused under both. Only the offending item of the list is quoted, "a/b" and not
  // "node_modules, a/b". The quote check runs before the count of roots, as the row with the extra
  // "z" shows, and -version skips both the quote and the separator checks.
  const Case cases[] = {
      // "/?" asks for the manual on Windows wherever a root could stand...
      {{"/?"}, windows, kHelp},
      {{"C:\\x", "/?"}, windows, kHelp},
      {{"/?", "-bogus"}, windows, kHelp},
      {{"/?", "a", "b"}, windows, kHelp},
      // ...but a failure before it wins, an option's value is a value, and
      // after "--" it is a root
      {{"-bogus", "/?"}, windows, "flag provided but not defined: -bogus"},
      {{"-n", "/?"}, windows, "invalid value \"/?\" for flag -n: parse error"},
      {{"-exclude", "/?"}, windows, "-exclude patterns match names, not paths: \"/?\""},
      {{"--", "/?"}, windows, "root=/?"},
      {{"/??"}, windows, "root=/??"},
      {{"/?"}, posix, "root=/?"},
      // "C:\dir with space\" -json arrives as one root with a quote in it
      {{"C:\\dir with space\" -json"},
       windows,
       "search root C:\\dir with space\" -json" + quoteHint},
      {{"-n", "3", "D:\\a b\" -n 5"}, windows, "search root D:\\a b\" -n 5" + quoteHint},
      {{"C:\\x\" y", "z"}, windows, "search root C:\\x\" y" + quoteHint},
      {{"-version", "C:\\x\""}, windows, "root="},
      {{"say \"hi\""}, posix, "root=say \"hi\""},
      // an -exclude pattern with a separator can never match a name
      {{"-exclude", "C:\\windows\\system32"},
       windows,
       "-exclude patterns match names, not paths: \"C:\\\\windows\\\\system32\""},
      {{"-exclude", "node_modules, a/b"},
       windows,
       "-exclude patterns match names, not paths: \"a/b\""},
      {{"-exclude", "/proc"}, posix, "-exclude patterns match names, not paths: \"/proc\""},
      {{"-exclude=.git,src/gen,x"}, posix, "-exclude patterns match names, not paths: \"src/gen\""},
      {{"-exclude", "a\\b, ,.git"}, posix, "root="},
      {{"-exclude", "$RECYCLE.BIN,System Volume Information"}, windows, "root="},
      {{"-exclude", "a/b", "-version"}, posix, "root="},
  };
  for (const Case& c : cases) {
    // Adds the command line and the platform to each failure reported inside this pass of the
    // loop, so the checks below need no text of their own.
    SCOPED_TRACE(join(c.args) + (c.custom == windows ? " on Windows" : " on POSIX"));
    Options out = sentinel();
    // The custom is passed explicitly, so the rules of both platforms are tested on whichever one
    // runs the tests.
    const Error err = parseOptions(c.args, out, c.custom);
    if (c.outcome == kHelp) {
      EXPECT_TRUE(err.is(helpRequested())) << err.message();
    } else if (c.outcome.rfind("root=", 0) == 0) {
      EXPECT_FALSE(err) << err.message();
      // Drops the five characters of "root=": the outcome "root=/?" expects the root "/?". A bare
      // "root=" expects an empty root, which also shows that the sentinel's root was replaced.
      EXPECT_EQ(out.root, c.outcome.substr(5));
    } else {
      EXPECT_EQ(err.message(), c.outcome);
      EXPECT_EQ(out, sentinel());
    }
  }
}

// Fixes the table of options: names, help texts, order and kind of value, and that building the
// set writes the defaults.
TEST(FlagSet, TableOrderDefaultsAndDescriptions) {
  // Gives the fields behind the options a value other than their default, so that a default which
  // newFlagSet fails to write shows up in the comparison below.
  Options o{.root = "kept",
            .top = 1,
            .dirSizes = true,
            .jsonOut = true,
            .htmlOut = true,
            .workers = 0,
            .follow = true,
            .skipHidden = true,
            .exclude = "x",
            .quiet = true,
            .showVersion = true,
            .minSize = 1,
            .extensions = {"x"},
            .newer = text::When{},
            .older = text::When{},
            .byExtension = true,
            .allocated = true,
            .oneFileSystem = true,
            .csvOut = true,
            .noProgress = true};
  // Binds the options to this record and resets it. The set keeps writing into o afterwards, so o
  // must outlive it, and a caller must not fill in option fields before this call. The root is no
  // option and keeps its value.
  FlagSet set = newFlagSet(o);
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(o, (Options{.root = "kept", .top = 15, .workers = defaultWorkers()}));

  struct Row {
    std::string name, usage;
    // The number depends on the order of the alternatives in the variant; reordering them there
    // means changing the numbers below.
    size_t kind;  // index into Flag::value: boolean, integer, text, value setter
  };
  // In the order the manual lists them.
  const Row want[] = {
      {"n", "how many results to report", 1},
      {"dirs", "report the biggest directories, each sized by its own files only", 0},
      {"json", "print the result as one JSON document", 0},
      {"html", "print the result as an HTML report", 0},
      {"quiet", "print results only: no program line, no summary", 0},
      {"exclude", "comma-separated directory names or globs to skip", 2},
      {"skip-hidden", "skip hidden and system files and directories", 0},
      {"follow", "follow directory symlinks and junctions", 0},
      {"workers", "directories read in parallel (default: CPUs - 1)", 1},
      {"min-size", "report only entries of at least this size (100M, 1.5G)", 3},
      {"ext", "report only files with one of these comma-separated extensions", 3},
      {"newer", "report only files changed after a date, time or age", 3},
      {"older", "report only files changed before a date, time or age", 3},
      {"by-ext", "report the extensions holding the most bytes", 0},
      {"allocated", "count the space files take on disk", 0},
      {"xdev", "stay on the file system of the root", 0},
      {"csv", "print the result as CSV", 0},
      {"no-progress", "show no progress line on a terminal", 0},
      {"version", "print the version and exit", 0},
  };
  // Stops the test on a different length, because the loop below would otherwise index past the
  // end of the shorter list.
  ASSERT_EQ(set.flags().size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(set.flags()[i].name, want[i].name);
    EXPECT_EQ(set.flags()[i].usage, want[i].usage);
    EXPECT_EQ(set.flags()[i].value.index(), want[i].kind) << want[i].name;
  }
  // Help is recognised by the parser without an entry in the set, which is why neither spelling
  // can be looked up.
  EXPECT_EQ(set.lookup("h"), nullptr);
  EXPECT_EQ(set.lookup("help"), nullptr);

  // The options store straight into the record.
  const Args args = {"-n", "3", "-exclude=e", "-skip-hidden", "root", "-json"};
  // Receives how many arguments this call dealt with, so that a caller can go on from there.
  size_t consumed = 0;
  ASSERT_FALSE(set.parse(args, consumed));
  // The four are "-n", "3", "-exclude=e" and "-skip-hidden"; the root itself is not counted.
  EXPECT_EQ(consumed, 4u);  // stops at the first positional argument
  EXPECT_EQ(o.top, 3);
  EXPECT_EQ(o.exclude, "e");
  EXPECT_TRUE(o.skipHidden);
  // The -json behind the root was not reached. Options after a root work in parseOptions because
  // there the reading resumes after each positional argument.
  EXPECT_FALSE(o.jsonOut);
}

// What a new row of the option table must get right for the parser, the
// manual and the completions to agree.
TEST(OptionTable, RowsAgreeWithTheFlagSetAndFitTheManual) {
  Options o;
  // Built from the same table that the loop walks, so a row that fails to define its flag, or
  // defines it under another name, is found by the lookup.
  const FlagSet set = newFlagSet(o);
  std::vector<std::string> names;
  for (const OptionSpec& spec : optionTable()) {
    SCOPED_TRACE(std::string(spec.name));
    // Collected before the early continue for help, so that the count and the duplicate check at
    // the end cover that row as well.
    names.emplace_back(spec.name);
    EXPECT_FALSE(spec.usage.empty());
    ASSERT_FALSE(spec.manual.empty());
    std::istringstream lines{std::string(spec.manual)};
    for (std::string line; std::getline(lines, line);) {
      // The manual puts descriptions after 24 columns and keeps lines within 78, so a description
      // line may have at most 54 bytes.
      EXPECT_LE(24 + line.size(), 78u) << line;
      EXPECT_FALSE(line.empty());
      EXPECT_EQ(line.find('\t'), std::string::npos);
    }
    // The help row exists for the manual and the completions only: it has no define function and
    // no flag. The checks below need a flag, so they are skipped for it.
    if (spec.name == "help") {
      EXPECT_EQ(spec.define, nullptr);
      EXPECT_EQ(set.lookup("help"), nullptr);
      continue;
    }
    const Flag* flag = set.lookup(spec.name);
    // Ends the test when the flag is missing, because the lines below dereference the pointer.
    ASSERT_NE(flag, nullptr);
    EXPECT_EQ(flag->usage, spec.usage);
    // A boolean has no placeholder and nothing to complete; every other
    // option has both.
    const bool boolean = std::holds_alternative<bool*>(flag->value);
    EXPECT_EQ(spec.placeholder.empty(), boolean);
    // Both sides are compared as truth values, so this fails in either direction: a boolean with
    // something to complete, or a valued option without a hint.
    EXPECT_EQ(spec.hint == ValueHint::none, boolean);
    // Numbers have no natural list to complete from, unlike a fixed set of words, so such a row
    // has to bring suggestions of its own.
    if (spec.hint == ValueHint::number || spec.hint == ValueHint::unitNumber) {
      EXPECT_FALSE(spec.suggestions.empty());
    }
    // Units belong to unitNumber hints and to nothing else; a missing list and a stray one both
    // fail.
    EXPECT_EQ(spec.units.empty(), spec.hint != ValueHint::unitNumber);
  }
  // The one extra name is the help row, which has no flag. A flag defined outside the table would
  // also break this sum.
  EXPECT_EQ(set.flags().size() + 1, names.size());
  // adjacent_find compares neighbours only, so equal names have to be brought together by sorting
  // first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end()) << "a name twice";
}

// Compares the two levels of reading: parse makes one pass and stops, parseInterspersed carries on
// past positional arguments.
TEST(FlagSet, ParseStopsJustAfterBareDoubleDash) {
  Options o;
  FlagSet set = newFlagSet(o);
  const Args args = {"-json", "--", "-html"};
  size_t consumed = 0;
  ASSERT_FALSE(set.parse(args, consumed));
  // The "--" itself is counted, so a caller that continues at this index starts with "-html" and
  // does not see the dashes again.
  EXPECT_EQ(consumed, 2u);
  EXPECT_TRUE(o.jsonOut);
  EXPECT_FALSE(o.htmlOut);

  std::vector<std::string> positional;
  // Uses the same set a second time, still bound to o. Reading resumes after "a", so -dirs counts
  // as an option, and after "b" it meets the bare "--".
  ASSERT_FALSE(parseInterspersed(set, Args{"a", "-dirs", "b", "--", "-c", "--"}, positional));
  // Only the first "--" is a marker and is dropped. What follows is copied as it stands: "-c" is
  // no unknown option here, and the second "--" is kept as an argument.
  EXPECT_EQ(positional, (Args{"a", "b", "-c", "--"}));
  EXPECT_TRUE(o.dirSizes);
}

TEST(DefaultWorkers, ProcessorsMinusOneButAtLeastOne) {
  // One processor is left free, but the result does not drop below one: 0 and 1 processors would
  // give -1 and 0, and both become 1. A result of 0 would also violate the minimum that
  // parseOptions demands of -workers.
  const std::pair<int64_t, int64_t> cases[] = {{0, 1}, {1, 1}, {2, 1},  {3, 2},
                                               {4, 3}, {8, 7}, {16, 15}};
  for (auto [processors, workers] : cases) EXPECT_EQ(defaultWorkersFor(processors), workers);

  // The same default is reached in three ways: by the function, by parsing an empty command line
  // and by a record nobody has parsed into. They must agree, or code that builds Options directly
  // would behave differently from the command line.
  EXPECT_EQ(defaultWorkers(), defaultWorkersFor(processorCount()));
  Options parsed;
  ASSERT_FALSE(parseOptions({}, parsed));
  EXPECT_EQ(parsed.workers, defaultWorkers());
  EXPECT_EQ(Options{}.workers, defaultWorkers());
}

// Covers the splitting of comma lists: pieces are trimmed at both ends, empty ones vanish, order
// and repeats stay.
TEST(SplitComma, TrimsDropsEmptyKeepsOrderAndDuplicates) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  // Blanks inside a piece survive, as in "System Volume Information". Trimming knows Unicode white
  // space such as U+00A0, U+3000 and U+0085. Bytes that are not valid UTF-8 pass through
  // unchanged. The row with a NUL gives its length explicitly, since a plain literal would end at
  // the NUL.
  const Case cases[] = {
      {"", {}},
      {",", {}},
      {" , \t,\n ,\r\n", {}},
      {"\u00a0,\u3000\u2028", {}},
      {" a ,b,,a", {"a", "b", "a"}},
      {"node_modules, .git ,,$RECYCLE.BIN", {"node_modules", ".git", "$RECYCLE.BIN"}},
      {"System Volume Information", {"System Volume Information"}},
      {"\u00a0x\u3000,\u0085y\u2029", {"x", "y"}},
      {"\u200bz", {"\u200bz"}},  // zero-width space is not white space
      {"*.tmp,[ab]?", {"*.tmp", "[ab]?"}},
      {std::string("a\0b", 3), {std::string("a\0b", 3)}},
      {"\xff, \xfe ", {"\xff", "\xfe"}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitComma(c.text), c.want) << c.text;
}

// Splits the manual at its line feeds. getline adds no empty last line for the closing line feed,
// so the number of lines equals the number of line feeds.
std::vector<std::string> manualLines() {
  std::vector<std::string> lines;
  std::istringstream in(manualText());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Checks the layout rules that hold for any wording of the manual: width, indentation, columns and
// the order of the sections.
TEST(Manual, Shape) {
  const std::string& m = manualText();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back(), '\n');
  // Each line ends in a line feed, so this is also the number of lines. The count appears again in
  // ExactText; a line added to the manual changes both.
  EXPECT_EQ(std::count(m.begin(), m.end(), '\n'), 128);
  EXPECT_EQ(m.find('\t'), std::string::npos);
  EXPECT_EQ(m.find('\r'), std::string::npos);
  // A second call must return the same object, so a reference to the text stays usable and the
  // text is not rebuilt into a new string on each call.
  EXPECT_EQ(&manualText(), &m);

  std::vector<std::string> headings;
  for (const std::string& line : manualLines()) {
    EXPECT_LE(line.size(), 78u) << line;
    // Has to come before the look at line[0], and lets blank lines skip the indentation rules.
    if (line.empty()) continue;
    // A line that starts in the first column is a section heading; the list gathered here is
    // compared with the expected sections at the end.
    if (line[0] != ' ') {
      headings.push_back(line);
      continue;
    }
    // rfind with position 0 can match only at the start, so this tests that the line begins with
    // four blanks.
    EXPECT_EQ(line.rfind("    ", 0), 0u) << line;
    EXPECT_NE(line.back(), ' ') << line;
    // Option entries: the option at column 5, the description at column 25.
    if (line.size() > 4 && (line[4] == '-' || line[4] == '[')) {
      EXPECT_GT(line.size(), 24u) << line;
      // Indexes count from 0, so 24 is column 25, where the description starts, and index 23 has
      // to be the blank in front of it. An option text too long for its column would fail one of
      // the two.
      EXPECT_NE(line[24], ' ') << line;
      EXPECT_EQ(line[23], ' ') << line;
    }
  }
  EXPECT_EQ(headings,
            (std::vector<std::string>{"NAME", "USAGE", "ARGUMENTS", "HOW MANY", "WHAT", "OUTPUT",
                                      "WHERE TO LOOK", "PERFORMANCE", "FILTERS AND TOTALS", "OTHER",
                                      "EXAMPLES", "EXIT CODES"}));
}

TEST(Manual, ExactText) {
  // The whole manual, one string for each line and without line feeds. Any change of wording has
  // to be made here as well.
  const std::vector<std::string> want = {
      "NAME",
      "    sizemole - fast parallel search for the biggest files",
      "",
      "USAGE",
      "    sizemole [options] [root]",
      "",
      "    Searches <root> and everything below it, or drive C:\\ when no root is",
      "    given, and reports the biggest files. There is no index and no background",
      "    service, so a result is never stale.",
      "",
      "    Options may come before or after <root> and may be written with one or two",
      "    dashes (-json, --json). Everything after a bare \"--\" is taken literally.",
      "",
      "ARGUMENTS",
      "    [root]              Directory to search. Must exist. Without it drive C:\\",
      "                        is scanned (on Windows; elsewhere /).",
      "",
      "HOW MANY",
      "    -n <count>          How many results to report (default 15).",
      "",
      "WHAT",
      "    -dirs               Report the biggest directories instead of files. Each",
      "                        directory is sized by its own direct files only: the",
      "                        whole tree is still walked, but subdirectory bytes do",
      "                        not add to the parent, so a folder holding one huge",
      "                        subtree does not eclipse every sibling. Empty",
      "                        directories are reported with size 0.",
      "",
      "OUTPUT",
      "    Plain text prints one entry per line: size, a space and the path, biggest",
      "    first. In -dirs mode the paths are directories.",
      "",
      "    -json               Print one JSON object instead, with the scanned roots,",
      "                        the results (path, size, mod_time, is_dir), the",
      "                        counters and the elapsed seconds.",
      "    -html               Print a self-contained HTML report page.",
      "    -quiet              Print results only: no first line, no summary.",
      "",
      "    Results go to stdout. The program line and the summary go to stderr, so",
      "    pipes and redirects receive results only.",
      "",
      "    Summary counters: \"unreadable\" are directories that could not be opened,",
      "    such as access denied; \"skipped\" are links and excluded or hidden entries.",
      "",
      "WHERE TO LOOK",
      "    -exclude <list>     Comma-separated directory names or patterns not to",
      "                        enter: \"node_modules,.git,$RECYCLE.BIN\".",
      "    -skip-hidden        Skip hidden and system entries.",
      "    -follow             Follow symlinks and junctions (skipped by default).",
      "                        Loops are detected, so this always terminates.",
      "",
      "PERFORMANCE",
      "    -workers <n>        Directories read in parallel (default: CPU cores minus",
      "                        one). On an HDD or a network drive try -workers 4.",
      "                        Keeping the top n files instead of every file keeps",
      "                        memory flat even on a full-disk scan.",
      "",
      "FILTERS AND TOTALS",
      "    Filters choose what is reported; the walk and the summary counters stay",
      "    the same, and the summary adds how many entries matched (in the JSON",
      "    document \"matched\", after the counters).",
      "",
      "    -min-size <size>    Only files (with -dirs: directories) of at least",
      "                        <size>: bytes, or a number with K, M, G, T or P in",
      "                        steps of 1024 (100M is 104,857,600 bytes; 1.5G).",
      "    -ext <list>         Only files with one of these extensions, compared",
      "                        without case: \"iso,mkv,zip\". A leading dot is",
      "                        allowed; tar.gz matches the end of the name.",
      "    -newer <when>       Only files changed after <when>: a date, 2024-05-31",
      "                        (local midnight), an RFC 3339 time such as",
      "                        2024-05-31T18:00:00+02:00, or an age: 30d, 12h, 90m",
      "                        (w for weeks and s for seconds work too).",
      "    -older <when>       Only files changed before <when>.",
      "",
      "    With -dirs, -ext, -newer and -older choose the files that make up a",
      "    directory's size; directories without such files are not reported.",
      "",
      "    A name's extension is the part after its last dot. A name has none when",
      "    it holds no dot, when only dots come before its last dot (.bashrc) or",
      "    when it ends in a dot; such files count as \"(none)\".",
      "",
      "    -by-ext             Report the -n extensions holding the most bytes",
      "                        instead of files: size, number of files and share",
      "                        of the bytes scanned. Beyond 65,536 different",
      "                        extensions the rest are counted as \"(other)\".",
      "    -allocated          Count the space files take on disk, not their listed",
      "                        size: sparse and compressed files count less, and a",
      "                        file with several hard links counts once, under the",
      "                        first path met. The JSON document says so with",
      "                        \"size_kind\": \"allocated\"; the HTML heading too.",
      "    -xdev               Stay on the file system of <root>: directories on",
      "                        other file systems are skipped.",
      "    -csv                Print CSV instead (RFC 4180, lines end in LF) with",
      "                        the columns path,size,mod_time,is_dir; with -by-ext",
      "                        ext,size,files,share, the share as a fraction of 1.",
      "    -no-progress        Show no progress line. On a terminal, stderr shows",
      "                        one while the scan runs and erases it at the end.",
      "",
      "OTHER",
      "    -h, --help          Print this manual.",
      "    -version            Print the version.",
      "",
      "EXAMPLES",
      "    sizemole C:\\",
      "        The 15 biggest files on drive C.",
      "",
      "    sizemole -n 50 D:\\data",
      "        The 50 biggest files under D:\\data.",
      "",
      "    sizemole -dirs D:\\media",
      "        The directories under D:\\media holding the most of their own data,",
      "        e.g. the folders with the movies in them, without one nesting level",
      "        swallowing the whole total.",
      "",
      "    sizemole -exclude \"$RECYCLE.BIN,System Volume Information\"",
      "        Drive C:\\, recycle bin and restore points left out.",
      "",
      "    sizemole C:\\Users\\me -json | ConvertFrom-Json",
      "        The result as JSON in PowerShell.",
      "",
      "    sizemole D:\\ > report.html -html",
      "        An HTML report written to a file. In cmd.exe use /html instead of",
      "        -html only if your shell mangles the dash; it does not.",
      "",
      "EXIT CODES",
      "    0   The scan finished, whether or not anything was found. Unreadable",
      "        directories are counted in the summary and do not fail the run.",
      "    1   Bad option, missing or bad root, or an output write failure.",
  };
  // Checks this list itself, so that a line forgotten or added here is reported as such before the
  // texts are compared.
  ASSERT_EQ(want.size(), 128u);
  std::string text;
  for (const std::string& line : want) text += line + "\n";
  // Compares everything at once, including the closing line feed, which the comparison by lines
  // below cannot see.
  EXPECT_EQ(manualText(), text);

  const std::vector<std::string> got = manualLines();
  // Needed before the loop, which uses one index for both lists.
  ASSERT_EQ(got.size(), want.size());
  // Repeats the comparison line by line so that a failure names the line that differs; the number
  // is counted from 1, as editors do.
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "line " << i + 1;

  // Lines whose backslashes and quotes are easy to get wrong.
  EXPECT_EQ(got[14],
            "    [root]              Directory to search. Must exist. Without it drive C:\\");
  // The indexes count from 0 and are fixed, so 11 is the twelfth line. A line inserted further up
  // in the manual shifts them, and they have to be moved along with it.
  EXPECT_EQ(got[11],
            "    dashes (-json, --json). Everything after a bare \"--\" is taken literally.");
  EXPECT_EQ(got[117], "    sizemole C:\\Users\\me -json | ConvertFrom-Json");
  EXPECT_EQ(got[127], "    1   Bad option, missing or bad root, or an output write failure.");
}

}  // namespace
}  // namespace sizemole
