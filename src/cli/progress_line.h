// The live progress line of a command-line scan on a terminal.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/terminal.h"
#include "scan/result.h"

namespace sizemole {

// "Scanned 25,310 files in 1,874 dirs · 89.8 GB · 1.235s": the page's
// wording of the counters and the elapsed nanoseconds.
std::string progressText(const Stats& stats, int64_t elapsed);

// The longest start of `text` that fits in `columns` columns. Every
// character counts as one column, which holds for the progress text: ASCII
// and the middle dot.
std::string_view fitColumns(std::string_view text, int64_t columns);

// Redraws the progress line on a terminal and erases it at the end, so
// that what stays on the screen is what the run would show without it.
class ProgressLine {
 public:
  // Draws on `terminal` (not owned); with null, does nothing.
  explicit ProgressLine(StatusTerminal* terminal) : terminal_(terminal) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Shows these counters, cut to the terminal's width less one column (a
  // full last column makes some terminals wrap).
  void update(const Stats& stats, int64_t elapsed);
  // Erases the line when one is shown.
  void finish();

 private:
  StatusTerminal* terminal_;
  bool shown_ = false;
};

}  // namespace sizemole
