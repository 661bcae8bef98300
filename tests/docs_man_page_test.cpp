// Tests of the man page's text form: escapes, fonts, sentences, lines.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>

#include "docs/man_page.h"

namespace sizemole::docs {
namespace {

TEST(RoffText, EscapesFontsAndSentences) {
  struct Case {
    std::string text, want;
  };
  const Case cases[] = {
      {"Print a self-contained HTML report page.", "Print a self-contained HTML report page."},
      {"dashes (-json, --json).", "dashes (\\fB\\-json\\fR, \\fB\\-\\-json\\fR)."},
      {"try -workers 4 or -skip-hidden", "try \\fB\\-workers\\fR 4 or \\fB\\-skip\\-hidden\\fR"},
      // Not options: unknown names, a dash inside a word, a bare "--".
      {"-bogus non-n a \"--\"", "\\-bogus non-n a \"\\-\\-\""},
      {"a date, 2024-05-31", "a date, 2024\\-05\\-31"},
      {"CPUs - 1", "CPUs \\- 1"},
      {"drive C:\\ is", "drive C:\\e is"},
      {"<size>: bytes, a <b>", "\\fIsize\\fR: bytes, a \\fIb\\fR"},
      {"one\nline", "one line"},
      {"Loops end. So it ends. e.g. The x. 2 y.", "Loops end.\nSo it ends. e.g. The x. 2 y."},
      // A line of roff input must not begin with a control character.
      {".bashrc) or 'x'", "\\&.bashrc) or 'x'"},
      {"Ends. .git is", "Ends. .git is"},
      {"Ends. 'Quoted' is", "Ends. 'Quoted' is"},
  };
  for (const Case& c : cases) EXPECT_EQ(roffText(c.text), c.want) << c.text;
}

TEST(ManPage, InputLinesAreShortAndNeverStartWithAControlCharacterByAccident) {
  const std::string page =
      manPage({.date = "2026-01-02", .moduleDir = "/usr/lib/sizemole", .dataDir = "/usr/share"});
  std::istringstream in(page);
  bool unfilled = false;
  int lines = 0;
  for (std::string line; std::getline(in, line); ++lines) {
    if (line == ".EX") unfilled = true;
    if (line == ".EE") unfilled = false;
    if (!unfilled && line.size() > 80) {
      EXPECT_EQ(line.find(' ', 1), std::string::npos) << line;
    }
    if (line.starts_with('.')) {
      // Requests only: a comment, a man macro in capitals, or a line break.
      EXPECT_TRUE(line.starts_with(".\\\"") || line == ".br" ||
                  (line.size() > 1 && std::isupper(static_cast<unsigned char>(line[1]))))
          << line;
    }
    EXPECT_FALSE(line.starts_with(' ')) << line;
  }
  EXPECT_GT(lines, 100);
  EXPECT_NE(page.find(".TH SIZEMOLE 1 2026-01-02 \"sizemole 1.1.0\""), std::string::npos);
  EXPECT_NE(page.find(".I /usr/lib/sizemole/libsizemole\\-gtk.so\n"), std::string::npos);
}

}  // namespace
}  // namespace sizemole::docs
