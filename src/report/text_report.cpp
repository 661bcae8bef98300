// The plain result lines of the command line and its summary line.
#include <charconv>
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

std::string extensionLabel(const ExtTotal& row) {
  if (row.Other) return "(other)";
  return row.Ext.empty() ? "(none)" : row.Ext;
}

double shareOf(int64_t part, int64_t whole) { return whole > 0 ? double(part) / double(whole) : 0; }

std::string formatPercent(double fraction) {
  // to_chars ignores the locale, so the point is always a point.
  char buf[32];
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, fraction * 100, std::chars_format::fixed, 1);
  (void)ec;  // shares lie between 0 and 1
  return std::string(buf, end) + "%";
}

Error writeExtensionText(Sink& out, const ScanReport& report) {
  // Extensions are parts of names: on a terminal they are escaped as paths are.
  const bool terminal = out.isTerminal();
  std::string line;
  for (const ExtTotal& row : report.extensions) {
    line = text::humanSize(row.Size);
    line += ' ';
    if (terminal) {
      text::appendForTerminal(line, extensionLabel(row), kPathSeparator);
    } else {
      line += extensionLabel(row);
    }
    line += " (";
    line += formatCount(row.Files);
    line += row.Files == 1 ? " file, " : " files, ";
    line += formatPercent(shareOf(row.Size, report.stats.Bytes));
    line += ")\n";
    if (Error err = out.write(line)) return err;
  }
  return {};
}

Error writeSummary(Sink& err, const ScanReport& report) {
  const Stats& s = report.stats;
  const auto count =
      static_cast<int64_t>(report.byExtension ? report.extensions.size() : report.results.size());
  std::string head = formatCount(count) + " " + plural(count, "result", "results") + " in " +
                     text::formatDuration(report.elapsed) + " (" + formatCount(s.Files) + " " +
                     plural(s.Files, "file", "files") + ", " + formatCount(s.Dirs) + " " +
                     plural(s.Dirs, "dir", "dirs") + ", " + text::humanSize(s.Bytes) +
                     (report.allocated ? " on disk" : " scanned");
  if (report.filtered) head += ", " + formatCount(report.matched) + " matched";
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
