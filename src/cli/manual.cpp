// The manual that -h and --help print: its sections, and their text form.
#include "cli/manual.h"

#include <algorithm>

namespace sizemole {

namespace {

using Kind = ManualBlock::Kind;

// Paragraph and entry texts are written as they print: lines of at most 78
// characters once indented, without tabs.

constexpr ManualBlock kName[] = {
    {Kind::paragraph, "sizemole - fast parallel search for the biggest files"},
};

constexpr ManualBlock kUsage[] = {
    {Kind::paragraph, "sizemole [options] [root]"},
    {Kind::paragraph,
     "Searches <root> and everything below it, or drive C:\\ when no root is\n"
     "given, and reports the biggest files. There is no index and no background\n"
     "service, so a result is never stale."},
    {Kind::paragraph,
     "Options may come before or after <root> and may be written with one or two\n"
     "dashes (-json, --json). Everything after a bare \"--\" is taken literally."},
};

// The column is left at its default of 24: four blanks and the six characters of "[root]" make 10,
// so 14 blanks follow before the text.
constexpr ManualBlock kArguments[] = {
    {.kind = Kind::entry,
     .text = "Directory to search. Must exist. Without it drive C:\\\n"
             "is scanned (on Windows; elsewhere /).",
     .term = "[root]"},
};

// An options block carries no text of its own. appendBlock fills it from optionTable() by group,
// so a new table row in this group appears here without an edit.
constexpr ManualBlock kHowMany[] = {{.kind = Kind::options, .group = ManualGroup::howMany}};
constexpr ManualBlock kWhat[] = {{.kind = Kind::options, .group = ManualGroup::what}};

constexpr ManualBlock kOutput[] = {
    {Kind::paragraph,
     "Plain text prints one entry per line: size, a space and the path, biggest\n"
     "first. In -dirs mode the paths are directories."},
    {.kind = Kind::options, .group = ManualGroup::output},
    {Kind::paragraph,
     "Results go to stdout. The program line and the summary go to stderr, so\n"
     "pipes and redirects receive results only."},
    {Kind::paragraph,
     "Summary counters: \"unreadable\" are directories that could not be opened,\n"
     "such as access denied; \"skipped\" are links and excluded or hidden entries."},
};

constexpr ManualBlock kWhereToLook[] = {{.kind = Kind::options, .group = ManualGroup::whereToLook}};
constexpr ManualBlock kPerformance[] = {{.kind = Kind::options, .group = ManualGroup::performance}};

// The paragraphs between the two option groups also keep their entries apart; two adjacent options
// blocks would print as one unbroken list.
constexpr ManualBlock kFiltersAndTotals[] = {
    {Kind::paragraph,
     "Filters choose what is reported; the walk and the summary counters stay\n"
     "the same, and the summary adds how many entries matched (in the JSON\n"
     "document \"matched\", after the counters)."},
    {.kind = Kind::options, .group = ManualGroup::filters},
    {Kind::paragraph,
     "With -dirs, -ext, -newer and -older choose the files that make up a\n"
     "directory's size; directories without such files are not reported."},
    {Kind::paragraph,
     "A name's extension is the part after its last dot. A name has none when\n"
     "it holds no dot, when only dots come before its last dot (.bashrc) or\n"
     "when it ends in a dot; such files count as \"(none)\"."},
    {.kind = Kind::options, .group = ManualGroup::totals},
};

constexpr ManualBlock kOther[] = {{.kind = Kind::options, .group = ManualGroup::other}};

constexpr ManualBlock kExamples[] = {
    {.kind = Kind::example, .text = "The 15 biggest files on drive C.", .term = "sizemole C:\\"},
    {.kind = Kind::example,
     .text = "The 50 biggest files under D:\\data.",
     .term = "sizemole -n 50 D:\\data"},
    {.kind = Kind::example,
     .text = "The directories under D:\\media holding the most of their own data,\n"
             "e.g. the folders with the movies in them, without one nesting level\n"
             "swallowing the whole total.",
     .term = "sizemole -dirs D:\\media"},
    {.kind = Kind::example,
     .text = "Drive C:\\, recycle bin and restore points left out.",
     .term = "sizemole -exclude \"$RECYCLE.BIN,System Volume Information\""},
    {.kind = Kind::example,
     .text = "The result as JSON in PowerShell.",
     .term = "sizemole C:\\Users\\me -json | ConvertFrom-Json"},
    {.kind = Kind::example,
     .text = "An HTML report written to a file. In cmd.exe use /html instead of\n"
             "-html only if your shell mangles the dash; it does not.",
     .term = "sizemole D:\\ > report.html -html"},
};

// With one-character terms the text can start at column 8: four blanks, the digit, then three
// blanks.
constexpr ManualBlock kExitCodes[] = {
    {.kind = Kind::entry,
     .text = "The scan finished, whether or not anything was found. Unreadable\n"
             "directories are counted in the summary and do not fail the run.",
     .term = "0",
     .column = 8},
    {.kind = Kind::entry,
     .text = "Bad option, missing or bad root, or an output write failure.",
     .term = "1",
     .column = 8},
};

// The array order is the print order, and the headings double as the lookup keys of
// manualSection(), so renaming one changes what callers have to ask for.
constexpr ManualSection kSections[] = {
    {"NAME", kName},
    {"USAGE", kUsage},
    {"ARGUMENTS", kArguments},
    {"HOW MANY", kHowMany},
    {"WHAT", kWhat},
    {"OUTPUT", kOutput},
    {"WHERE TO LOOK", kWhereToLook},
    {"PERFORMANCE", kPerformance},
    {"FILTERS AND TOTALS", kFiltersAndTotals},
    {"OTHER", kOther},
    {"EXAMPLES", kExamples},
    {"EXIT CODES", kExitCodes},
};

// Appends `text`, each of its lines indented by `indent` blanks, the first
// by `first` instead.
void appendIndented(std::string& out, std::string_view text, size_t first, size_t indent) {
  // The first line has its own padding because appendEntry has already written the term on that
  // line; from the second line on the full indent applies.
  size_t pad = first;
  for (;;) {
    // On the last line `end` is npos and substr(0, npos) yields all that remains, so it gets its
    // line feed too. With first 2 and indent 4, "a\nb" comes out as "  a\n    b\n". A text that
    // itself ended in a line feed would add a line of blanks only.
    const size_t end = text.find('\n');
    out.append(pad, ' ');
    out.append(text.substr(0, end));
    out += '\n';
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
    pad = indent;
  }
}

// A term at column 5 and its text from `column` on; a term too long for the
// space before the text gets a line of its own.
void appendEntry(std::string& out, std::string_view term, std::string_view text, size_t column) {
  out += "    ";
  out += term;
  // The comparison is strict so that at least one blank separates term and text, and so that the
  // unsigned subtraction below cannot wrap. With column 24, "-n <count>" gives 4 + 10 = 14 and 10
  // blanks of padding; a term of 20 characters reaches 24 and gets its own line.
  if (4 + term.size() < column) {
    appendIndented(out, text, column - 4 - term.size(), column);
  } else {
    out += '\n';
    appendIndented(out, text, column, column);
  }
}

void appendBlock(std::string& out, const ManualBlock& block) {
  switch (block.kind) {
    case Kind::paragraph:
      appendIndented(out, block.text, 4, 4);
      break;
    case Kind::options:
      // The whole table is scanned for each options block, which keeps the entries in table order
      // even if rows of one group are not adjacent.
      for (const OptionSpec& spec : optionTable())
        if (spec.group == block.group) appendEntry(out, spec.manualTerm(), spec.manual, 24);
      break;
    case Kind::entry:
      appendEntry(out, block.term, block.text, block.column);
      break;
    case Kind::example:
      appendIndented(out, block.term, 4, 4);
      appendIndented(out, block.text, 8, 8);
      break;
  }
}

// Both kinds are printed by appendEntry, so renderManual treats them as one running list even
// across a block boundary.
bool isEntryList(Kind kind) { return kind == Kind::options || kind == Kind::entry; }

std::string renderManual() {
  std::string out;
  bool firstSection = true;
  for (const ManualSection& section : kSections) {
    // The blank line goes before each section but the first, so the manual neither starts nor ends
    // with one.
    if (!firstSection) out += '\n';
    firstSection = false;
    out += section.heading;
    out += '\n';
    // Starting over with null in each section keeps the first block directly under its heading,
    // without a blank line.
    const ManualBlock* previous = nullptr;
    for (const ManualBlock& block : section.blocks) {
      // Entries follow each other directly; everything else is set apart.
      if (previous && !(isEntryList(previous->kind) && isEntryList(block.kind))) out += '\n';
      appendBlock(out, block);
      previous = &block;
    }
  }
  return out;
}

}  // namespace

std::span<const ManualSection> manualSections() { return kSections; }

// The match is exact, including case: "USAGE" finds a section, "Usage" gives null.
const ManualSection* manualSection(std::string_view heading) {
  const auto it = std::find_if(std::begin(kSections), std::end(kSections),
                               [&](const ManualSection& s) { return s.heading == heading; });
  // The pointer leads into the constant array, so it stays valid for the whole run and the caller
  // does not own it.
  return it == std::end(kSections) ? nullptr : &*it;
}

const std::string& manualText() {
  // Rendering happens on the first call only. The initialization of a local static is thread-safe,
  // and later calls return a reference to the same string.
  static const std::string text = renderManual();
  return text;
}

}  // namespace sizemole
