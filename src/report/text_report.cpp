// The plain result lines of the command line and its summary line.
#include <string>

#include "platform/path.h"
#include "report/writers.h"
#include "text/format.h"
#include "text/quote.h"

namespace sizemole {

using text::formatCount;
using text::plural;

Error writeText(Sink& out, const std::vector<Result>& results) {
  // A terminal would act on control characters in a name; files and pipes
  // get the bytes as they are, for the scripts that read them.
  const bool terminal = out.isTerminal();
  std::string line;
  for (const Result& r : results) {
    line = text::humanSize(r.Size);
    line += ' ';
    if (terminal) {
      text::appendForTerminal(line, r.Path, kPathSeparator);
    } else {
      line += r.Path;
    }
    line += '\n';
    if (Error err = out.write(line)) return err;
  }
  return {};
}

Error writeSummary(Sink& err, const ScanReport& report) {
  const Stats& s = report.stats;
  const auto count = static_cast<int64_t>(report.results.size());
  std::string head = formatCount(count) + " " + plural(count, "result", "results") + " in " +
                     text::formatDuration(report.elapsed) + " (" + formatCount(s.Files) + " " +
                     plural(s.Files, "file", "files") + ", " + formatCount(s.Dirs) + " " +
                     plural(s.Dirs, "dir", "dirs") + ", " + text::humanSize(s.Bytes) + " scanned";
  // Every part is written even after a failure; the caller only looks at
  // the last write's outcome.
  Error last = err.write(head);
  if (s.Skipped > 0) last = err.write(", " + formatCount(s.Skipped) + " skipped");
  if (s.Errors > 0) last = err.write(", " + formatCount(s.Errors) + " unreadable");
  last = err.write(", " + formatCount(report.workers) + " " +
                   plural(report.workers, "worker", "workers") + ")\n");
  return last;
}

}  // namespace sizemole
