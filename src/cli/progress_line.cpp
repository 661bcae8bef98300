// The live progress line of a command-line scan on a terminal.
#include "cli/progress_line.h"

#include "text/format.h"
#include "text/unicode.h"

namespace sizemole {
namespace {
// Assumed when the terminal cannot tell its width.
constexpr int64_t kDefaultColumns = 80;
}  // namespace

std::string progressText(const Stats& s, int64_t elapsed) {
  return "Scanned " + text::formatCount(s.Files) + " files in " + text::formatCount(s.Dirs) +
         " dirs \u00b7 " + text::humanSize(s.Bytes) + " \u00b7 " + text::formatDuration(elapsed);
}

// Decoding one character at a time keeps the cut off the middle of a UTF-8 sequence: "a·b" with 2
// columns moves `end` to 1, then 3, and gives "a·". Zero or negative `columns` gives an empty
// view.
std::string_view fitColumns(std::string_view text, int64_t columns) {
  size_t end = 0;
  for (int64_t used = 0; end < text.size() && used < columns; ++used) {
    const text::Decoded d = text::decodeUtf8(text, end);
    end += static_cast<size_t>(d.width);
  }
  return text.substr(0, end);
}

void ProgressLine::update(const Stats& stats, int64_t elapsed) {
  if (!terminal_) return;
  int64_t columns = terminal_->columns();
  if (columns <= 0) columns = kDefaultColumns;
  const std::string line = progressText(stats, elapsed);
  // An unknown width becomes 80, so 79 columns are drawn.
  terminal_->show(fitColumns(line, columns - 1));
  shown_ = true;
}

void ProgressLine::finish() {
  // Until an update has drawn something there is nothing to clear, and a second call does nothing.
  if (!terminal_ || !shown_) return;
  terminal_->clear();
  shown_ = false;
}

}  // namespace sizemole
