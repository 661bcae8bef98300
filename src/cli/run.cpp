// The command-line run: options, the walk, the results and the summary.
#include "cli/run.h"

#include <chrono>

#include "cli/progress_line.h"
#include "platform/system.h"
#include "platform/terminal.h"
#include "product.h"
#include "report/writers.h"
#include "scan/walk.h"

namespace sizemole {

// Takes one command line from arguments to written report. The arguments become options, the
// options become the walk's settings, and the walk's outcome is sorted and moved into a report
// that goes to the output sink. The program line and summary go to the error sink, so the output
// sink holds only results, or the manual or version when asked for. A failed parse, walk or result
// write ends the run early with its error.
const char* const kUsage =
    "Usage: sizeMole [options] [root]\nRun 'sizemole --help' for the manual.";

namespace {
constexpr size_t kOutputBufferSize = 65536;

int64_t nanosSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                              start)
      .count();
}
}  // namespace

Error writeResults(Sink& out, const Options& opts, const ScanReport& report) {
  auto* buffered = dynamic_cast<BufferedWriter*>(&out);
  std::unique_ptr<BufferedWriter> own;
  // A caller's buffer of at least 64 KiB is used directly; a smaller one, or a sink of another
  // type, gets a new buffer in front of it.
  if (!buffered || buffered->capacity() < kOutputBufferSize) {
    own = std::make_unique<BufferedWriter>(out, kOutputBufferSize);
    buffered = own.get();
  }
  // The first match wins, so JSON goes before HTML and HTML before CSV. `byExtension` picks a
  // writer here only when none of the three is set.
  Error err = opts.jsonOut         ? writeJSON(*buffered, report)
              : opts.htmlOut       ? writeHTML(*buffered, report)
              : opts.csvOut        ? writeCSV(*buffered, report)
              : report.byExtension ? writeExtensionText(*buffered, report)
                                   : writeText(*buffered, report.results);
  if (err) return err;
  return buffered->flush();
}

Error run(const std::vector<std::string>& args, Sink& out, Sink& err) {
  const std::string programLine = kProgramLine;
  Options opts;
  if (Error e = parseOptions(args, opts)) {
    // Help comes back from the parser as an error but counts as success: the manual goes to `out`
    // and no usage lines follow.
    if (e.is(helpRequested())) return out.write(programLine + "\n\n" + manualText());
    (void)err.write(programLine + "\n");
    return Error(e.message() + "\n" + kUsage, e);
  }
  // Must come before the next line, or the program line would be written to `err` as well.
  if (opts.showVersion) return out.write(programLine + "\n");
  if (!opts.quiet) (void)err.write(programLine + "\n");

  std::vector<std::string> roots =
      opts.root.empty() ? defaultRoots() : std::vector<std::string>{opts.root};

  CancelToken cancel;
  // Built on `cancel`, so it is declared after it and destroyed before it.
  InterruptGuard interrupt(cancel);

  WalkOptions walkOpts;
  // Copied, not moved: the report takes `roots` after the walk.
  walkOpts.Roots = roots;
  walkOpts.Top = opts.top;
  walkOpts.Workers = opts.workers;
  walkOpts.FollowLinks = opts.follow;
  walkOpts.SkipHidden = opts.skipHidden;
  walkOpts.Excludes = splitComma(opts.exclude);
  walkOpts.DirSizes = opts.dirSizes;
  walkOpts.MinSize = opts.minSize;
  walkOpts.Extensions = opts.extensions;
  // Ages count back from the moment the scan starts.
  const FileTime now = text::wallClockNow();
  // Both limits use the same `now`, so the window between them does not shift.
  if (opts.newer) walkOpts.ModifiedAfter = opts.newer->at(now);
  if (opts.older) walkOpts.ModifiedBefore = opts.older->at(now);
  walkOpts.ByExtension = opts.byExtension;
  walkOpts.Allocated = opts.allocated;
  walkOpts.OneFileSystem = opts.oneFileSystem;

  // The progress line is drawn only on a terminal, and erased before
  // anything else is written.
  std::unique_ptr<StatusTerminal> terminal;
  if (!opts.quiet && !opts.noProgress) terminal = statusTerminal();
  ProgressLine progress(terminal.get());

  auto start = std::chrono::steady_clock::now();
  if (terminal) {
    // `progress` is captured by reference and outlives the walk; `start` is copied.
    walkOpts.OnProgress = [&progress, start](Stats s) { progress.update(s, nanosSince(start)); };
  }
  WalkOutcome walked = Walk(cancel, walkOpts);
  // Read before the line is erased and the results sorted, so the reported time covers the walk
  // alone.
  const int64_t elapsed = nanosSince(start);
  // Comes before the error check so that a failed walk also leaves no progress line behind.
  progress.finish();
  if (walked.error) return walked.error;

  sortResults(walked.results);
  ScanReport report;
  report.roots = std::move(roots);
  report.results = std::move(walked.results);
  report.stats = walked.stats;
  report.elapsed = elapsed;
  report.workers = opts.workers;
  report.byExtension = opts.byExtension;
  report.extensions = std::move(walked.extensions);
  report.allocated = opts.allocated;
  report.filtered = opts.filtered();
  report.matched = walked.matched;

  if (Error e = writeResults(out, opts, report)) return e;
  // A summary that cannot be written does not fail a run whose results were.
  if (!opts.quiet) (void)writeSummary(err, report);
  return {};
}

}  // namespace sizemole
