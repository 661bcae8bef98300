// The manual page sizemole(1): the manual's option sections as OPTIONS, its
// exit codes as EXIT STATUS, and what a Linux user needs besides.
#include "docs/man_page.h"

#include <algorithm>
#include <cctype>

#include "cli/manual.h"
#include "cli/options.h"
#include "product.h"

namespace sizemole::docs {

namespace {

// The cast matters: a char of a UTF-8 sequence can be negative, and isalpha() is undefined for
// negative values other than EOF.
bool isLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }

// Exact match against the option table, without dashes. The two help spellings are accepted before
// the lookup, so they are set in bold whether or not the table lists them.
bool isOptionName(std::string_view name) {
  if (name == "h" || name == "help") return true;
  const auto table = optionTable();
  return std::any_of(table.begin(), table.end(),
                     [&](const OptionSpec& spec) { return spec.name == name; });
}

// The length of an option word at the start of `s` ("-json", "--json",
// "-skip-hidden"), or 0.
size_t optionWordLength(std::string_view s) {
  // At most two dashes are counted. With "---json" a third dash is left where the name should
  // start, so the test below turns it down.
  size_t dashes = 0;
  while (dashes < s.size() && dashes < 2 && s[dashes] == '-') ++dashes;
  // Turns down plain text, a lone "-" or "--", and negative numbers such as "-5".
  if (dashes == 0 || dashes >= s.size() || !isLower(s[dashes])) return 0;
  size_t end = dashes;
  // A hyphen belongs to the name only when a lower-case letter follows it. "-skip-hidden" is taken
  // whole, while in "-dirs- " the scan stops before the last hyphen.
  while (end < s.size() &&
         (isLower(s[end]) || (s[end] == '-' && end + 1 < s.size() && isLower(s[end + 1]))))
    ++end;
  // A letter or underscore right after the name means a longer word that merely starts like an
  // option. Digits and signs may follow: in "-n=50" the match is "-n".
  if (end < s.size() && (isLetter(s[end]) || s[end] == '_')) return 0;
  // The result counts the dashes too, so "--json" gives 6 and the caller can skip the whole word
  // with it.
  return isOptionName(s.substr(dashes, end - dashes)) ? end : 0;
}

// The length of a placeholder at the start of `s` ("<size>"), or 0.
size_t placeholderLength(std::string_view s) {
  if (s.empty() || s[0] != '<') return 0;
  size_t end = 1;
  while (end < s.size() && isLower(s[end])) ++end;
  // For "<size>" the scan stops at index 5 and the result is 6, both brackets included. "<>", "<a
  // b>" and an unclosed "<n" all give 0 and are then treated as ordinary text.
  return end > 1 && end < s.size() && s[end] == '>' ? end + 1 : 0;
}

// Whether the full stop at `dot` ends a sentence: a blank and a capital
// follow, and it does not end an abbreviation such as "e.g.".
bool endsSentence(std::string_view s, size_t dot) {
  // A stop at the very end of the text is not reported: no line break is needed there, since the
  // callers add the final newline themselves.
  if (dot + 2 >= s.size() || s[dot + 1] != ' ' || !isUpper(s[dot + 2])) return false;
  // Walks back to the blank before the word. For "e.g. Foo" the stop asked about is the second
  // one, since the first has no blank after it, and the word found is "e.g" without its final
  // stop.
  size_t start = dot;
  while (start > 0 && s[start - 1] != ' ') --start;
  const std::string_view word = s.substr(start, dot - start);
  return word != "e.g" && word != "i.e";
}

// Only the number of dashes counts. "\-" is roff's minus sign; a bare "-" may be printed as a
// typographic hyphen, which a shell would not accept when copied from the page.
void appendMinus(std::string& out, std::string_view dashes) {
  for (size_t i = 0; i < dashes.size(); ++i) out += "\\-";
}

// A manual term: option terms in bold with italic placeholders, an argument
// ("[root]") in italics.
std::string roffTerm(std::string_view term) {
  // The size test leaves "[]" to roffText(). What stands between the brackets is copied without
  // escaping, so "[root]" becomes "\fIroot\fR".
  if (term.size() > 2 && term.front() == '[' && term.back() == ']')
    return "\\fI" + std::string(term.substr(1, term.size() - 2)) + "\\fR";
  return roffText(term);
}

// A path as a macro argument: its hyphens minus signs, its backslashes escaped.
std::string roffPath(std::string_view path) {
  // roffText() would not do here: it keeps a hyphen between two letters and could take part of a
  // path for markup. "/opt/my-lib" becomes "/opt/my\-lib".
  std::string out;
  for (char c : path)
    out += c == '-' ? std::string("\\-") : c == '\\' ? std::string("\\e") : std::string(1, c);
  return out;
}

// Text lines of at most 80 bytes, broken at blanks, as mandoc's style check
// asks; requests and the unfilled lines of examples stay as they are.
std::string wrapLines(std::string_view doc) {
  constexpr size_t kWidth = 80;
  std::string out;
  // Set from .EX to .EE. A line break inside an example would show on the page and cut a command
  // in two.
  bool unfilled = false;
  while (!doc.empty()) {
    const size_t end = doc.find('\n');
    std::string_view line = doc.substr(0, end);
    // A last line without a newline empties `doc` and so ends the loop; it still gets a newline in
    // the output. `line` stays valid, as only the view moves and not the text under it.
    doc.remove_prefix(end == std::string_view::npos ? doc.size() : end + 1);
    if (line.starts_with(".EX")) unfilled = true;
    if (line.starts_with(".EE")) unfilled = false;
    bool first = true;
    while (!unfilled && !line.starts_with('.') && line.size() > kWidth) {
      // The search starts at index 80, not 79: a blank there leaves a piece of exactly 80 bytes
      // before it.
      size_t cut = line.rfind(' ', kWidth);
      // A word longer than the width cannot be broken, so the cut moves to the first blank after
      // it and that one line runs over.
      if (cut == std::string_view::npos || cut == 0) cut = line.find(' ');
      if (cut == std::string_view::npos) break;
      // A cut can bring a word such as ".git" to the start of a line, where roff would read it as
      // a request and drop it. The zero-width "\&" in front prevents that. The first piece is
      // exempt because it starts where the input line did.
      if (!first && (line.front() == '.' || line.front() == '\'')) out += "\\&";
      out += line.substr(0, cut);
      out += '\n';
      // The blank at the cut goes too: in filled text roff turns the new line break back into a
      // space.
      line.remove_prefix(cut + 1);
      first = false;
    }
    // The rest after the last cut needs the same guard. An uncut line still has `first` set, so
    // real requests pass through untouched.
    if (!first && !line.empty() && (line.front() == '.' || line.front() == '\'')) out += "\\&";
    out += line;
    out += '\n';
  }
  return out;
}

// Keeps the first character and lowers all the others, not word by word: "SIZE AND AGE" becomes
// "Size and age".
std::string titleCase(std::string_view heading) {
  std::string title(heading);
  for (size_t i = 1; i < title.size(); ++i)
    title[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(title[i])));
  return title;
}

// A macro argument in double quotes when it holds a blank.
std::string macroArg(std::string_view text) {
  if (text.find(' ') == std::string_view::npos) return std::string(text);
  return "\"" + std::string(text) + "\"";
}

// A command, unfilled, and its explanation indented below it.
std::string roffExample(std::string_view command, std::string_view text) {
  // The command goes through roffText() as well, so its dashes are minus signs and can be pasted:
  // "-n 3" becomes "\fB\-n\fR 3". The .RE must close the .RS, or everything after the example
  // would stay indented.
  return ".EX\n" + roffText(command) + "\n.EE\n.RS 4\n" + roffText(text) + "\n.RE\n";
}

// An options block is only a reference to a group and is expanded here from the option table, so a
// new option reaches the page through its table entry. An entry block carries its own term and
// text.
void appendEntries(std::string& out, const ManualBlock& block) {
  if (block.kind == ManualBlock::Kind::options) {
    for (const OptionSpec& spec : optionTable()) {
      // Entries keep the order of the table within their group.
      if (spec.group != block.group) continue;
      out += ".TP\n" + roffTerm(spec.manualTerm()) + "\n" + roffText(spec.manual) + "\n";
    }
  } else {
    out += ".TP\n" + roffTerm(block.term) + "\n" + roffText(block.text) + "\n";
  }
}

// One section of the manual as the body of a man page section: paragraphs,
// entries as tagged paragraphs.
void appendSectionBody(std::string& out, const ManualSection& section) {
  // Prevents a .PP straight after the section heading, where it would be redundant.
  bool first = true;
  for (const ManualBlock& block : section.blocks) {
    switch (block.kind) {
      case ManualBlock::Kind::paragraph:
        // Between blocks the .PP also ends the indentation that a .TP entry before it began.
        if (!first) out += ".PP\n";
        out += roffText(block.text) + "\n";
        break;
      case ManualBlock::Kind::options:
      case ManualBlock::Kind::entry:
        appendEntries(out, block);
        break;
      case ManualBlock::Kind::example:
        out += ".PP\n" + roffExample(block.term, block.text);
        break;
    }
    first = false;
  }
}

struct Example {
  std::string_view command;
  std::string_view text;
};

// Examples for a Linux system; the manual's own are written for Windows.
constexpr Example kExamples[] = {
    {"sizemole -n 3 /usr", "The 3 biggest files under /usr."},
    {"sizemole -dirs /var",
     "The directories under /var holding the most bytes in their own files, without one nesting "
     "level swallowing the whole total."},
    {"sizemole -min-size 1G ~", "Only files of at least 1 GiB in the home directory."},
    {"sizemole -ext iso,mkv,zip ~/Downloads", "Only files with these extensions, in any case."},
    {"sizemole -newer 30d /var", "Only files changed in the last 30 days."},
    {"sizemole -by-ext -n 10 ~", "The 10 extensions holding the most bytes."},
    {"sizemole -exclude node_modules,.git ~/src",
     "The source tree without its node_modules and .git directories."},
    {"sizemole -xdev /", "Stay on the file system of /: other mounts are skipped."},
    {"sizemole -csv -n 1000 /srv > big.csv", "The 1,000 biggest files for a spreadsheet."},
    {"sizemole -html ~ > report.html", "An HTML report written to a file."},
};

// The desktop face as it behaves on Linux. Each string is one paragraph of
// roff input, written as such.
constexpr std::string_view kDesktop =
    R"ROFF(Started without arguments, \fBsizemole\fR shows its search page: root, number of results, filters, live progress and the results list.
While a search runs, the list shows its biggest results so far, marked as provisional.
Each row gives the name, the folder it lies in, its size and a bar of its share; a click on a folder row opens it in the file manager, and a row's folder can be revealed or its path copied.
Names are shown with the same visible escapes as on the terminal.
Behind \(lqMore options\(rq the page has the filters of the command line (minimum size, extensions, changed after and before, size on disk, one file system), each checked as it is typed by the same parser; \(lqTypes\(rq shows the search's bytes by extension, and \(lqExport\(rq saves its results as CSV, JSON or an HTML report, byte for byte what the command line writes for the same search.
When the search ends, a summary tells what the results hold against all that was scanned, and how many entries were skipped or could not be read; a stopped search says that its results are only those of the part it scanned.
The page is built into the executable; nothing is read from disk.
.SS "In its own window"
On a desktop (\fBDISPLAY\fR or \fBWAYLAND_DISPLAY\fR set) the page opens in a window of its own, a GTK\~3 window with a WebKitGTK web view, with the desktop's folder picker for the root.
Closing the window ends \fBsizemole\fR, also in the middle of a search.
.PP
The window is a module, \fIlibsizemole\-gtk.so\fR (see \fBFILES\fR), loaded at run time: the executable itself links no GUI library, so the command line and the browser page work on a server without GTK or WebKitGTK.
Where no window can be had (no display, the module or its libraries missing), \fBsizemole\fR says why in one line on standard error and serves the page to a browser instead.
.SS "In a browser"
The page is served on the loopback address 127.0.0.1 only, on a port the system picks, and its address is written to standard error:
.PP
.EX
sizemole: the search page is at http://127.0.0.1:41853/#token=3f9c...e07a (open it in a browser; Ctrl+C ends sizemole)
.EE
.PP
When a display is there, \fBsizemole\fR also opens the page in the default browser.
It does so through a small forwarding page in a private file (mode 0600, in \fB$XDG_RUNTIME_DIR\fR or a private folder, removed when \fBsizemole\fR ends), so the address never appears on a command line that other users could read.
Ctrl+C or \fBSIGTERM\fR ends \fBsizemole\fR with status 0.
.SS "The secret address"
The token after \fB#token=\fR in the address is a 256\-bit secret made anew at every start; the address is the key to the page, so keep it to yourself.
A browser never sends the part of an address after \fB#\fR to any server.
The page keeps the secret in memory (and in its tab's session storage, so that a reload still works), takes it out of the address bar once loaded, and sends it in a request header of its own with every call; no cookie holds it.
Every request that acts or tells (a search, its progress and results) must carry the secret, name 127.0.0.1:\fIport\fR or localhost:\fIport\fR as its host and come from no other site; anything else is refused.
.SS "On a remote machine"
Start \fBsizemole\fR there, note the port in the address it prints, forward that port from your own machine with the same number on both sides, and open the printed address locally:
.PP
.EX
ssh \-L 41853:127.0.0.1:41853 host
.EE
.PP
Nothing but such a forwarded connection reaches the page from another machine.)ROFF";

}  // namespace

// One pass over the text, trying the special cases in a fixed order. Option words come before the
// single hyphen, which would otherwise consume their dashes one by one and leave the name without
// bold.
std::string roffText(std::string_view text) {
  std::string joined(text);
  // Done first, so that the tests for word starts and sentence ends need to know only the blank,
  // and every newline in the result is one placed below.
  std::replace(joined.begin(), joined.end(), '\n', ' ');
  const std::string_view s = joined;

  std::string out;
  bool lineStart = true;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    // Only the guard is written here; the character itself is still handled by one of the branches
    // below. A text starting with ".git" gives "\&.git".
    if (lineStart && (c == '.' || c == '\'')) out += "\\&";
    lineStart = false;
    // Options are looked for only where a word begins, so the tail of a compound such as "plug-n"
    // is not set in bold.
    const bool wordStart = i == 0 || s[i - 1] == ' ' || s[i - 1] == '(' || s[i - 1] == '"';
    if (size_t n = wordStart ? optionWordLength(s.substr(i)) : 0) {
      out += "\\fB";
      const std::string_view word = s.substr(i, n);
      // Always found: a match has a lower-case letter after its dashes.
      const size_t dashes = word.find_first_not_of('-');
      appendMinus(out, word.substr(0, dashes));
      for (char w : word.substr(dashes)) out += w == '-' ? std::string("\\-") : std::string(1, w);
      out += "\\fR";
      i += n;
    } else if (size_t p = placeholderLength(s.substr(i))) {
      out += "\\fI" + std::string(s.substr(i + 1, p - 2)) + "\\fR";
      i += p;
    } else if (c == '\\') {
      out += "\\e";
      ++i;
    } else if (c == '-') {
      // "whole-disk" keeps its hyphen, while "10-20", "-5" and a dash at either end of the text
      // get a minus sign.
      const bool hyphen = i > 0 && i + 1 < s.size() && isLetter(s[i - 1]) && isLetter(s[i + 1]);
      out += hyphen ? "-" : "\\-";
      ++i;
    } else if (c == '.' && endsSentence(s, i)) {
      // The newline replaces the blank after the stop, hence the step of two: "files. Only"
      // becomes two input lines, which roff fills together again.
      out += ".\n";
      lineStart = true;
      i += 2;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// Each part must end with a newline, because roff recognises a request only at the start of a
// line. Literal parts are roff already and bypass roffText(), which would escape their
// backslashes.
std::string manPage(const ManPageFacts& facts) {
  std::string out;
  out += ".\\\" The manual page of sizemole, generated from its option table at build time.\n";
  // The date is not quoted, so it must hold no blank, or the arguments after it would shift by
  // one.
  out += ".TH SIZEMOLE 1 " + facts.date + " \"sizemole " + std::string(kVersion) +
         "\" \"User Commands\"\n";

  // NAME: the manual's own line, "sizemole - what it does".
  const ManualSection* name = manualSection("NAME");
  // Falls back to the bare program name when the manual has no such section. A section that exists
  // must have at least one block.
  std::string_view nameLine = name ? name->blocks.front().text : "sizemole";
  out += ".SH NAME\n";
  // Splits at the first " - ", three characters long, and writes "\-" in its place, the form that
  // whatis and apropos indexers look for between name and description.
  if (size_t dash = nameLine.find(" - "); dash != std::string_view::npos) {
    out += std::string(nameLine.substr(0, dash)) + " \\- " + std::string(nameLine.substr(dash + 3));
  } else {
    out += nameLine;
  }
  out += "\n";

  out += R"ROFF(.SH SYNOPSIS
.B sizemole
.RI [ options ]
.RI [ root ]
.br
.B sizemole
.SH DESCRIPTION
\fBsizemole\fR finds the biggest files under a directory tree or, with \fB\-dirs\fR, the directories that hold the most bytes in their own direct files (a directory's subdirectories add nothing to it, so one huge subtree does not eclipse its siblings).
It keeps no index and runs no background service: every search walks the tree afresh with several directory readers in parallel and keeps only the top \fIn\fR entries in memory, so memory stays flat even on a whole-disk scan and a result is never stale.
.PP
Started with arguments, it scans \fIroot\fR (/ when none is given) and writes the results to standard output: one line per entry with its size and path, biggest first, or one JSON document, CSV or an HTML report.
The program line before the scan and the summary after it go to standard error, so pipes and redirections receive results only.
On a terminal a progress line counts files, directories and bytes while the walk runs and is erased before the results.
Ctrl+C stops the scan and still writes what was found so far.
.PP
Options may come before or after \fIroot\fR and may be written with one or two dashes (\fB\-json\fR, \fB\-\-json\fR).
A value follows its option as the next argument or after an equals sign (\fB\-n\~50\fR, \fB\-n=50\fR).
Everything after a bare \fB\-\-\fR is taken literally.
.PP
Started without arguments, it shows its search page in a window or a browser; see
.B THE DESKTOP FACE
below.
.SH OPTIONS
)ROFF";

  // The manual's sections between USAGE and EXAMPLES hold the root argument
  // and the options, each section a subsection here.
  for (const ManualSection& section : manualSections()) {
    // These four are covered elsewhere on the page: NAME above, USAGE by the synopsis, EXAMPLES by
    // kExamples and EXIT CODES as EXIT STATUS. A section added to the manual under another heading
    // appears here by itself.
    if (section.heading == "NAME" || section.heading == "USAGE" || section.heading == "EXAMPLES" ||
        section.heading == "EXIT CODES")
      continue;
    out += ".SS " + macroArg(titleCase(section.heading)) + "\n";
    appendSectionBody(out, section);
  }

  // The description above refers to this heading by name, so the two must change together.
  out += ".SH \"THE DESKTOP FACE\"\n";
  out += kDesktop;
  // kDesktop ends without a newline; without this one the next .SH would be printed as part of its
  // last sentence.
  out += "\n";

  out += ".SH \"EXIT STATUS\"\n";
  if (const ManualSection* codes = manualSection("EXIT CODES")) appendSectionBody(out, *codes);

  out += ".SH EXAMPLES\n";
  bool first = true;
  for (const Example& example : kExamples) {
    if (!first) out += ".PP\n";
    first = false;
    out += roffExample(example.command, example.text);
  }

  out += ".SH FILES\n";
  // .TP takes the next input line as its tag, so the path has to be on a line of its own, before
  // the explanation.
  out += ".TP\n.I " + roffPath(facts.moduleDir + "/libsizemole-gtk.so") + "\n";
  out +=
      "The window module (GTK\\~3 and WebKitGTK\\~4.1).\n"
      "\\fBsizemole\\fR loads it at run time from beside its executable, else from this "
      "folder.\n";
  out += ".TP\n.I " + roffPath(facts.dataDir + "/applications/sizemole.desktop") + "\n";
  out += "The entry of the desktop's application menu, which starts the desktop face.\n";

  out += R"ROFF(.SH "SEE ALSO"
.BR du (1),
.BR df (1),
.BR find (1),
.BR ncdu (1),
.BR ssh (1),
.BR xdg\-open (1)
.PP
)ROFF";
  out += std::string(kHomePage) + "\n";
  // Wrapping comes last, over the whole page, so that the hand-written paragraphs are broken by
  // the same rules as the generated ones.
  return wrapLines(out);
}

}  // namespace sizemole::docs
