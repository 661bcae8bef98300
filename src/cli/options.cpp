// Command-line options: the option table, its parser and the exclude list.
#include "cli/options.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

#include "platform/system.h"
#include "text/quote.h"
#include "text/size_parse.h"
#include "text/unicode.h"

namespace sizemole {

namespace {

// Turns command-line arguments into a checked Options value. One constant table describes the
// options; newFlagSet() walks it, and each row with a binder registers a flag that holds a pointer
// or a setter into the given Options. parseInterspersed() runs FlagSet::parse() repeatedly and
// collects the positional arguments between the runs, and parseOptions() then applies the checks
// on ranges and on options that exclude each other. Because the flags refer to the Options object,
// it must stay alive and in place for as long as its set parses.
enum class NumStatus { ok, syntax, range };

// ASCII letters to lower case; other bytes come out as something no caller
// compares with.
unsigned char lowerAscii(unsigned char c) { return c | ('x' - 'X'); }

// Whether the underscores of an unsigned number literal (with its base
// prefix, if any) each stand between two digits or between the prefix and
// the first digit.
bool underscoresOK(std::string_view s) {
  // What came before: '^' the start, '0' a digit or the base prefix, '_' an
  // underscore, '!' anything else.
  char saw = '^';
  size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    unsigned char p = lowerAscii(static_cast<unsigned char>(s[1]));
    if (p == 'b' || p == 'o' || p == 'x') {
      i = 2;
      // The prefix counts as a digit here, so an underscore may follow it directly: 0x_1 passes,
      // while _1 fails because nothing came before.
      saw = '0';
      hex = p == 'x';
    }
  }
  for (; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    unsigned char l = lowerAscii(c);
    // The letters a to f are digits only after 0x. Without that condition they would allow an
    // underscore next to them in the other bases.
    if (('0' <= c && c <= '9') || (hex && 'a' <= l && l <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      // An underscore needs a digit or the prefix right before it, which rejects both a leading
      // one and a doubled one, as in 1__0.
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  // A trailing underscore, as in 1_, is noticed only here, since no later character exposes it.
  return saw != '_';
}

// An unsigned number without sign: decimal, or octal, hexadecimal or binary
// after 0o, 0x or 0b (either case), or octal after a lone leading 0. Digits
// are checked and overflow detected in one pass from the left, so a number
// that overflows before its first bad digit is out of range; misplaced
// underscores are found only after that pass.
NumStatus parseUnsigned(std::string_view s, uint64_t& n) {
  n = 0;
  if (s.empty()) return NumStatus::syntax;
  // The loop below works on `s` without its prefix, but underscoresOK needs the prefix to judge
  // 0x_1, so the full text is kept.
  const std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    // A prefix counts only with something behind it. A bare "0x" therefore goes the octal way,
    // where x has the value 33 and is refused as a digit.
    unsigned char p = s.size() >= 3 ? lowerAscii(static_cast<unsigned char>(s[1])) : 0;
    if (p == 'b' || p == 'o' || p == 'x') {
      base = p == 'b' ? 2 : p == 'o' ? 8 : 16;
      s.remove_prefix(2);
    } else {
      // A leading 0 selects octal: 010 reads as 8 and 08 is a syntax error. A lone "0" leaves
      // nothing to loop over and yields 0.
      base = 8;
      s.remove_prefix(1);
    }
  }
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  // This is the smallest n for which n * base no longer fits. In base 10 it is
  // 1844674407370955162, and ten times that is 18446744073709551620, just above the maximum of
  // 18446744073709551615.
  const uint64_t cutoff = kMax / base + 1;
  bool underscores = false;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if ('0' <= c && c <= '9') {
      d = c - '0';
    } else if ('a' <= lowerAscii(c) && lowerAscii(c) <= 'z') {
      // Letters map to 10 through 35 whatever the base is; the comparison with `base` below sorts
      // out those that are no digits in it.
      d = lowerAscii(c) - 'a' + 10;
    } else {
      return NumStatus::syntax;
    }
    if (d >= base) return NumStatus::syntax;
    if (n >= cutoff) {
      n = kMax;
      return NumStatus::range;
    }
    n *= base;
    uint64_t next = n + d;
    // The product fits but adding the digit may still wrap: 18446744073709551610 + 6 becomes 0,
    // which is smaller than n and so reveals the overflow.
    if (next < n) {
      n = kMax;
      return NumStatus::range;
    }
    n = next;
  }
  if (underscores && !underscoresOK(whole)) return NumStatus::syntax;
  return NumStatus::ok;
}

// A signed 64-bit integer: an optional sign, then an unsigned number as
// parseUnsigned reads it.
NumStatus parseInt64(std::string_view s, int64_t& out) {
  if (s.empty()) return NumStatus::syntax;
  bool negative = false;
  // Only one sign is removed. A lone "-" leaves an empty string and "--5" leaves "-5", and
  // parseUnsigned reports both as syntax errors.
  if (s[0] == '+') {
    s.remove_prefix(1);
  } else if (s[0] == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  uint64_t magnitude;
  // Only the syntax status is handled here. After an overflow parseUnsigned leaves the maximum in
  // `magnitude`, so the two limit checks below report the range error for either sign.
  if (parseUnsigned(s, magnitude) == NumStatus::syntax) return NumStatus::syntax;
  // The limit is 2^63, or 9223372036854775808. With a minus sign that magnitude is still valid;
  // without one the largest is one less.
  constexpr uint64_t kLimit = uint64_t{1} << 63;
  if (!negative && magnitude >= kLimit) return NumStatus::range;
  if (negative && magnitude > kLimit) return NumStatus::range;
  // Modular conversion: also right for the most negative value.
  out = static_cast<int64_t>(negative ? uint64_t{0} - magnitude : magnitude);
  return NumStatus::ok;
}

// Only these spellings count, so "yes" and "tRUE" fail. On failure `out` keeps its value.
bool parseBool(std::string_view s, bool& out) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::find(std::begin(kTrue), std::end(kTrue), s) != std::end(kTrue)) {
    out = true;
    return true;
  }
  if (std::find(std::begin(kFalse), std::end(kFalse), s) != std::end(kFalse)) {
    out = false;
    return true;
  }
  return false;
}

Error parseWhenInto(std::string_view v, std::optional<text::When>& out) {
  // The value is read into a local first, so a failed parse leaves `out` as it was.
  text::When when;
  if (Error err = text::parseWhen(v, when)) return err;
  out = when;
  return {};
}

}  // namespace

// Replaces `out` as a whole and only on success, so of two -ext options the later one holds.
// Duplicates within a list are kept.
Error parseExtensionList(std::string_view text, std::vector<std::string>& out) {
  std::vector<std::string> list;
  for (const std::string& piece : splitComma(text)) {
    std::string_view ext = piece;
    // front() needs a non-empty piece, which splitComma guarantees. Just one dot is removed:
    // ".iso" becomes "iso", "tar.gz" keeps its inner dot, and a lone "." ends up empty and is an
    // error.
    if (ext.front() == '.') ext.remove_prefix(1);
    if (ext.empty()) return Error("empty extension in the list");
    list.push_back(text::toLower(ext));
  }
  // Reached with an empty list when the text held nothing but commas and blanks.
  if (list.empty()) return Error("no extension in the list");
  out = std::move(list);
  return {};
}

// An empty result means that no problem was found; parseOptions turns any other result into an
// error.
std::string rootProblem(std::string_view root) {
  if (root.find('\0') != std::string_view::npos)
    return "search root must not contain a NUL character";
  return "";
}

// Leaves one processor free but does not go below one worker: 8 processors give 7, and 1 or 0 give
// 1.
int64_t defaultWorkersFor(int64_t processors) { return std::max<int64_t>(1, processors - 1); }

int64_t defaultWorkers() {
  static const int64_t workers = defaultWorkersFor(processorCount());
  return workers;
}

const Error& helpRequested() {
  static const Error help("help requested");
  return help;
}

// The default is written at once, and the flag keeps the bare pointer for parse(). The target
// therefore has to outlive the set.
void FlagSet::boolVar(bool* p, std::string name, bool def, std::string usage) {
  *p = def;
  flags_.push_back(Flag{std::move(name), std::move(usage), p});
}

void FlagSet::int64Var(int64_t* p, std::string name, int64_t def, std::string usage) {
  *p = def;
  flags_.push_back(Flag{std::move(name), std::move(usage), p});
}

void FlagSet::stringVar(std::string* p, std::string name, std::string def, std::string usage) {
  *p = std::move(def);
  flags_.push_back(Flag{std::move(name), std::move(usage), p});
}

// Unlike the other definers this one writes no default, so the caller prepares the target itself.
// parse() calls the setter once for each occurrence of the option.
void FlagSet::func(std::string name, std::string usage, ValueSetter set) {
  flags_.push_back(Flag{std::move(name), std::move(usage), std::move(set)});
}

// A linear search in order of definition; if a name were defined twice, the first would win.
const Flag* FlagSet::lookup(std::string_view name) const {
  for (const Flag& f : flags_)
    if (f.name == name) return &f;
  return nullptr;
}

// Handles options up to the first argument that is not one, and reports through `consumed` how
// many arguments it used, option values and a closing "--" included. Values are stored as they are
// read, so an error leaves the effects of the earlier options in place.
Error FlagSet::parse(std::span<const std::string> args, size_t& consumed) {
  consumed = 0;
  while (consumed < args.size()) {
    const std::string& arg = args[consumed];
    // An empty argument or a lone "-" is not an option; it stops the parse and is left for the
    // caller as positional.
    if (arg.size() < 2 || arg[0] != '-') return {};
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {  // a bare "--" ends the options
        ++consumed;
        return {};
      }
      dashes = 2;
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    // Refuses forms such as "---x" and "-=x", which have no usable name after the dashes.
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Error("bad flag syntax: " + arg);
    }
    ++consumed;

    bool hasValue = false;
    std::string_view value;
    // The first "=" separates name and value, so the value may contain more of them. In
    // "-exclude=" the value is empty but present, and the next argument is left alone.
    if (size_t eq = name.find('=', 1); eq != std::string_view::npos) {
      hasValue = true;
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }

    const Flag* flag = lookup(name);
    if (!flag) {
      // Help is recognized only after the lookup has failed, so a flag defined under either name
      // would take precedence. The table's help row has no binder for this reason: it serves the
      // manual, not the parser.
      if (name == "h" || name == "help") return helpRequested();
      return Error("flag provided but not defined: -" + std::string(name));
    }

    // The alternative held by the flag's variant decides how the value is read. Booleans come
    // first because they alone may stand without a value; "-json=false" is the way to switch one
    // off.
    if (bool* const* b = std::get_if<bool*>(&flag->value)) {
      // A boolean never takes the next argument as its value.
      if (!hasValue) {
        **b = true;
      } else if (!parseBool(value, **b)) {
        return Error("invalid boolean value " + text::quote(value) + " for -" + std::string(name) +
                     ": parse error");
      }
      continue;
    }

    if (!hasValue) {
      if (consumed == args.size()) return Error("flag needs an argument: -" + std::string(name));
      // The next argument is taken whatever it looks like: "-n -5" reads -5, and "-exclude --"
      // takes "--" as the list.
      value = args[consumed++];
    }
    // parseInt64 reports syntax and range separately so that each can get its own message here.
    // The target is written only when the status is ok.
    if (int64_t* const* i = std::get_if<int64_t*>(&flag->value)) {
      int64_t n = 0;
      switch (parseInt64(value, n)) {
        case NumStatus::ok:
          **i = n;
          break;
        case NumStatus::syntax:
          return Error("invalid value " + text::quote(value) + " for flag -" + std::string(name) +
                       ": parse error");
        case NumStatus::range:
          return Error("invalid value " + text::quote(value) + " for flag -" + std::string(name) +
                       ": value out of range");
      }
    } else if (std::string* const* t = std::get_if<std::string*>(&flag->value)) {
      **t = std::string(value);
    } else if (Error err = std::get<ValueSetter>(flag->value)(value)) {
      return Error("invalid value " + text::quote(value) + " for flag -" + std::string(name) +
                       ": " + err.message(),
                   err);
    }
  }
  return {};
}

namespace {

// Binders of table rows to the fields of Options; each sets its field to the
// default before defining the option.

template <bool Options::*Field>
void boolOption(FlagSet& set, Options& o, const OptionSpec& spec) {
  set.boolVar(&(o.*Field), std::string(spec.name), false, std::string(spec.usage));
}

// The default is a function rather than a value because the worker count is known only at run
// time. With field and default as template arguments, each instance has the same signature and
// fits the table's `define` member.
template <int64_t Options::*Field, int64_t (*Default)()>
void intOption(FlagSet& set, Options& o, const OptionSpec& spec) {
  set.int64Var(&(o.*Field), std::string(spec.name), Default(), std::string(spec.usage));
}

template <std::string Options::*Field>
void textOption(FlagSet& set, Options& o, const OptionSpec& spec) {
  set.stringVar(&(o.*Field), std::string(spec.name), "", std::string(spec.usage));
}

// An option whose value `Read` reads into the field, which starts empty.
template <auto Field, auto Read>
void readOption(FlagSet& set, Options& o, const OptionSpec& spec) {
  // The setter keeps this reference beyond the call, so it depends on `o` and not on the local
  // name. Clearing the field first matters because func() sets no default.
  auto& field = o.*Field;
  field = {};
  set.func(std::string(spec.name), std::string(spec.usage),
           [&field](std::string_view v) { return Read(v, field); });
}

// Wraps the constant in a function, as intOption expects one.
int64_t defaultTop() { return kDefaultTop; }

// `out` is filled only after a successful parse, so an empty optional still means that no size was
// given.
Error readSize(std::string_view v, std::optional<int64_t>& out) {
  int64_t size = 0;
  if (Error err = text::parseSize(v, size)) return err;
  out = size;
  return {};
}

// The options in the order the manual lists them. A new option is one row
// here (and its field in Options); the parser, the manual, the man page and
// the shell completions all follow from it.
constexpr OptionSpec kOptions[] = {
    {.name = "n",
     .placeholder = "<count>",
     .usage = "how many results to report",
     .group = ManualGroup::howMany,
     .manual = "How many results to report (default 15).",
     .hint = ValueHint::number,
     .suggestions = "15 50 100 1000",
     .define = intOption<&Options::top, defaultTop>},
    {.name = "dirs",
     .usage = "report the biggest directories, each sized by its own files only",
     .group = ManualGroup::what,
     .manual = "Report the biggest directories instead of files. Each\n"
               "directory is sized by its own direct files only: the\n"
               "whole tree is still walked, but subdirectory bytes do\n"
               "not add to the parent, so a folder holding one huge\n"
               "subtree does not eclipse every sibling. Empty\n"
               "directories are reported with size 0.",
     .define = boolOption<&Options::dirSizes>},
    {.name = "json",
     .usage = "print the result as one JSON document",
     .group = ManualGroup::output,
     .manual = "Print one JSON object instead, with the scanned roots,\n"
               "the results (path, size, mod_time, is_dir), the\n"
               "counters and the elapsed seconds.",
     .define = boolOption<&Options::jsonOut>},
    {.name = "html",
     .usage = "print the result as an HTML report",
     .group = ManualGroup::output,
     .manual = "Print a self-contained HTML report page.",
     .define = boolOption<&Options::htmlOut>},
    {.name = "quiet",
     .usage = "print results only: no program line, no summary",
     .group = ManualGroup::output,
     .manual = "Print results only: no first line, no summary.",
     .define = boolOption<&Options::quiet>},
    {.name = "exclude",
     .placeholder = "<list>",
     .usage = "comma-separated directory names or globs to skip",
     .group = ManualGroup::whereToLook,
     .manual = "Comma-separated directory names or patterns not to\n"
               "enter: \"node_modules,.git,$RECYCLE.BIN\".",
     .hint = ValueHint::directoryNames,
     .define = textOption<&Options::exclude>},
    {.name = "skip-hidden",
     .usage = "skip hidden and system files and directories",
     .group = ManualGroup::whereToLook,
     .manual = "Skip hidden and system entries.",
     .define = boolOption<&Options::skipHidden>},
    {.name = "follow",
     .usage = "follow directory symlinks and junctions",
     .group = ManualGroup::whereToLook,
     .manual = "Follow symlinks and junctions (skipped by default).\n"
               "Loops are detected, so this always terminates.",
     .define = boolOption<&Options::follow>},
    {.name = "workers",
     .placeholder = "<n>",
     .usage = "directories read in parallel (default: CPUs - 1)",
     .group = ManualGroup::performance,
     .manual = "Directories read in parallel (default: CPU cores minus\n"
               "one). On an HDD or a network drive try -workers 4.\n"
               "Keeping the top n files instead of every file keeps\n"
               "memory flat even on a full-disk scan.",
     .hint = ValueHint::workers,
     .define = intOption<&Options::workers, defaultWorkers>},
    {.name = "min-size",
     .placeholder = "<size>",
     .usage = "report only entries of at least this size (100M, 1.5G)",
     .group = ManualGroup::filters,
     .manual = "Only files (with -dirs: directories) of at least\n"
               "<size>: bytes, or a number with K, M, G, T or P in\n"
               "steps of 1024 (100M is 104,857,600 bytes; 1.5G).",
     .hint = ValueHint::unitNumber,
     .suggestions = "100M 1G 10G",
     .units = "K M G T P",
     .define = readOption<&Options::minSize, readSize>},
    {.name = "ext",
     .placeholder = "<list>",
     .usage = "report only files with one of these comma-separated extensions",
     .group = ManualGroup::filters,
     .manual = "Only files with one of these extensions, compared\n"
               "without case: \"iso,mkv,zip\". A leading dot is\n"
               "allowed; tar.gz matches the end of the name.",
     .hint = ValueHint::text,
     .define = readOption<&Options::extensions, parseExtensionList>},
    {.name = "newer",
     .placeholder = "<when>",
     .usage = "report only files changed after a date, time or age",
     .group = ManualGroup::filters,
     .manual = "Only files changed after <when>: a date, 2024-05-31\n"
               "(local midnight), an RFC 3339 time such as\n"
               "2024-05-31T18:00:00+02:00, or an age: 30d, 12h, 90m\n"
               "(w for weeks and s for seconds work too).",
     .hint = ValueHint::unitNumber,
     .suggestions = "1d 7d 30d 365d",
     .units = "s m h d w",
     .define = readOption<&Options::newer, parseWhenInto>},
    {.name = "older",
     .placeholder = "<when>",
     .usage = "report only files changed before a date, time or age",
     .group = ManualGroup::filters,
     .manual = "Only files changed before <when>.",
     .hint = ValueHint::unitNumber,
     .suggestions = "1d 7d 30d 365d",
     .units = "s m h d w",
     .define = readOption<&Options::older, parseWhenInto>},
    {.name = "by-ext",
     .usage = "report the extensions holding the most bytes",
     .group = ManualGroup::totals,
     .manual = "Report the -n extensions holding the most bytes\n"
               "instead of files: size, number of files and share\n"
               "of the bytes scanned. Beyond 65,536 different\n"
               "extensions the rest are counted as \"(other)\".",
     .define = boolOption<&Options::byExtension>},
    {.name = "allocated",
     .usage = "count the space files take on disk",
     .group = ManualGroup::totals,
     .manual = "Count the space files take on disk, not their listed\n"
               "size: sparse and compressed files count less, and a\n"
               "file with several hard links counts once, under the\n"
               "first path met. The JSON document says so with\n"
               "\"size_kind\": \"allocated\"; the HTML heading too.",
     .define = boolOption<&Options::allocated>},
    {.name = "xdev",
     .usage = "stay on the file system of the root",
     .group = ManualGroup::totals,
     .manual = "Stay on the file system of <root>: directories on\n"
               "other file systems are skipped.",
     .define = boolOption<&Options::oneFileSystem>},
    {.name = "csv",
     .usage = "print the result as CSV",
     .group = ManualGroup::totals,
     .manual = "Print CSV instead (RFC 4180, lines end in LF) with\n"
               "the columns path,size,mod_time,is_dir; with -by-ext\n"
               "ext,size,files,share, the share as a fraction of 1.",
     .define = boolOption<&Options::csvOut>},
    {.name = "no-progress",
     .usage = "show no progress line on a terminal",
     .group = ManualGroup::totals,
     .manual = "Show no progress line. On a terminal, stderr shows\n"
               "one while the scan runs and erases it at the end.",
     .define = boolOption<&Options::noProgress>},
    {.name = "help",
     .usage = "print the manual",
     .group = ManualGroup::other,
     .manual = "Print this manual.",
     .term = "-h, --help"},
    {.name = "version",
     .usage = "print the version and exit",
     .group = ManualGroup::other,
     .manual = "Print the version.",
     .define = boolOption<&Options::showVersion>},
};

}  // namespace

// The fixed term wins where a row has one, as help does with "-h, --help". Otherwise the term is
// put together from name and placeholder, such as "-n <count>" or plain "-json".
std::string OptionSpec::manualTerm() const {
  if (!term.empty()) return std::string(term);
  std::string t = "-" + std::string(name);
  if (!placeholder.empty()) t += " " + std::string(placeholder);
  return t;
}

std::span<const OptionSpec> optionTable() { return kOptions; }

FlagSet newFlagSet(Options& o) {
  FlagSet set;
  // Rows without a binder are skipped and so define no flag. Binding also sets each bound field of
  // `o` to its default, which discards earlier values.
  for (const OptionSpec& spec : kOptions)
    if (spec.define) spec.define(set, o, spec);
  return set;
}

// Alternates between parsing options and taking one positional argument. For "-n 5 data -json" the
// first parse consumes two arguments, "data" is stored, and the second parse starts at "-json".
// Anything already in `positional` is dropped first.
Error parseInterspersed(FlagSet& set, std::span<const std::string> args,
                        std::vector<std::string>& positional, bool slashHelp) {
  positional.clear();
  std::span<const std::string> rest = args;
  for (;;) {
    size_t consumed = 0;
    if (Error err = set.parse(rest, consumed)) return err;
    std::span<const std::string> left = rest.subspan(consumed);
    if (left.empty()) return {};
    // Whatever follows a consumed "--" is positional, even when that "--"
    // was the value of an option.
    if (consumed > 0 && rest[consumed - 1] == "--") {
      positional.insert(positional.end(), left.begin(), left.end());
      return {};
    }
    // The check sees only arguments in positional place: as an option's value or after "--", "/?"
    // stays literal. Without slashHelp it is an ordinary path.
    if (slashHelp && left.front() == "/?") return helpRequested();
    positional.push_back(left.front());
    rest = left.subspan(1);
  }
}

// Works on a local Options and moves it to `out` at the end, so the caller's object is untouched
// when an error is returned.
Error parseOptions(const std::vector<std::string>& args, Options& out, ArgumentCustom custom) {
  const bool windows = custom == ArgumentCustom::windows;
  Options opts;
  FlagSet set = newFlagSet(opts);
  std::vector<std::string> positional;
  if (Error err = parseInterspersed(set, args, positional, windows)) return err;
  // Returns before the checks below, so "-version -n 0" still succeeds. Errors from the parse
  // itself have already been returned.
  if (opts.showVersion) {
    out = std::move(opts);
    return {};
  }
  // In Windows argument splitting a backslash before a quote makes the quote literal, so "D:\my
  // files\" -json arrives as one argument with a quote inside. This check precedes the count of
  // roots so that its more specific message is the one shown.
  if (windows) {
    for (const std::string& root : positional)
      if (root.find('"') != std::string::npos)
        return Error("search root " + root +
                     " contains a quote; drop the backslash before the closing quote");
  }
  // Without a positional argument opts.root keeps the value it has in a new Options.
  if (positional.size() > 1) return Error("expected at most one search root");
  if (positional.size() == 1) opts.root = std::move(positional.front());
  // The parser accepts any signed 64-bit number, so zero and negative counts have to be refused
  // here.
  if (opts.top < 1) return Error("-n must be at least 1, got " + std::to_string(opts.top));
  if (opts.workers < 1) {
    return Error("-workers must be at least 1, got " + std::to_string(opts.workers));
  }
  if (opts.workers > kMaxWorkers) {
    return Error("-workers must be at most " + std::to_string(kMaxWorkers) + ", got " +
                 std::to_string(opts.workers));
  }
  if (std::string problem = rootProblem(opts.root); !problem.empty()) return Error(problem);
  // Three formats make three pairs, and each has its own message; with all three given, the first
  // pair is reported.
  if (opts.jsonOut && opts.htmlOut) return Error("use -json or -html, not both");
  if (opts.jsonOut && opts.csvOut) return Error("use -json or -csv, not both");
  if (opts.htmlOut && opts.csvOut) return Error("use -html or -csv, not both");
  if (opts.dirSizes && opts.byExtension) return Error("use -dirs or -by-ext, not both");
  // Patterns are matched against one name at a time: one that holds a
  // separator would never match and leave the walk unchanged without a word.
  const std::string_view separators = windows ? "/\\" : "/";
  for (const std::string& pattern : splitComma(opts.exclude))
    if (pattern.find_first_of(separators) != std::string::npos)
      return Error("-exclude patterns match names, not paths: " + text::quote(pattern));
  // The flags in `set` still point at `opts`, so nothing may be parsed through them after this
  // move.
  out = std::move(opts);
  return {};
}

// Pieces are trimmed and empty ones dropped: " a,,b ," gives "a" and "b". Callers rely on each
// piece being non-empty. A comma cannot be escaped, so no piece can contain one.
std::vector<std::string> splitComma(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string_view piece = text::trimSpace(text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) pieces.emplace_back(piece);
    // The last piece has no comma behind it, so the test comes after the piece is stored; testing
    // earlier would lose it.
    if (comma == std::string_view::npos) return pieces;
    start = comma + 1;
  }
}

}  // namespace sizemole
