// Tests of the live progress line: its text, its width and its erasure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/progress_line.h"

namespace sizemole {
namespace {

// Records what the progress line asks of the terminal.
class FakeTerminal : public StatusTerminal {
 public:
  int columns() override { return width; }
  void show(std::string_view line) override { calls.push_back("show " + std::string(line)); }
  void clear() override { calls.push_back("clear"); }
  int width = 80;
  std::vector<std::string> calls;
};

const Stats kStats{1874, 25310, 96419584000, 2, 0};

TEST(ProgressText, ThePagesWording) {
  EXPECT_EQ(progressText(kStats, 1234567891),
            "Scanned 25,310 files in 1,874 dirs \u00b7 89.8 GB \u00b7 1.235s");
  EXPECT_EQ(progressText(Stats{}, 0), "Scanned 0 files in 0 dirs \u00b7 0 B \u00b7 0s");
}

TEST(FitColumns, CutsWholeCharacters) {
  const std::string text = "ab \u00b7 cd";  // the dot is two bytes, one column
  const struct {
    int64_t columns;
    std::string want;
  } cases[] = {{0, ""},          {-3, ""},           {2, "ab"}, {3, "ab "},
               {4, "ab \u00b7"}, {6, "ab \u00b7 c"}, {7, text}, {100, text}};
  for (const auto& c : cases) EXPECT_EQ(fitColumns(text, c.columns), c.want) << c.columns;
}

TEST(ProgressLine, RedrawsWithinTheWidthAndErasesOnce) {
  FakeTerminal term;
  ProgressLine line(&term);
  line.finish();  // nothing shown yet: nothing to erase
  line.update(kStats, 1234567891);
  term.width = 20;  // the window got narrower: one column is left free
  line.update(kStats, 2000000000);
  term.width = 0;  // unknown: 80 columns are assumed
  line.update(Stats{}, 0);
  line.finish();
  line.finish();
  EXPECT_EQ(term.calls, (std::vector<std::string>{
                            "show Scanned 25,310 files in 1,874 dirs \u00b7 89.8 GB \u00b7 1.235s",
                            "show Scanned 25,310 file",
                            "show Scanned 0 files in 0 dirs \u00b7 0 B \u00b7 0s",
                            "clear",
                        }));
}

TEST(ProgressLine, WithoutATerminalDoesNothing) {
  ProgressLine line(nullptr);
  line.update(kStats, 1);
  line.finish();
}

}  // namespace
}  // namespace sizemole
