// The command-line run: options, the walk, the results and the summary.
#include "cli/run.h"

#include <chrono>

#include "platform/system.h"
#include "product.h"
#include "report/writers.h"
#include "scan/walk.h"

namespace sizemole {

const char* const kUsage =
    "Usage: sizeMole [options] [root]\nRun 'sizemole --help' for the manual.";

namespace {
constexpr size_t kOutputBufferSize = 65536;
}  // namespace

Error writeResults(Sink& out, const Options& opts, const ScanReport& report) {
  auto* buffered = dynamic_cast<BufferedWriter*>(&out);
  std::unique_ptr<BufferedWriter> own;
  if (!buffered || buffered->capacity() < kOutputBufferSize) {
    own = std::make_unique<BufferedWriter>(out, kOutputBufferSize);
    buffered = own.get();
  }
  Error err = opts.jsonOut   ? writeJSON(*buffered, report)
              : opts.htmlOut ? writeHTML(*buffered, report)
                             : writeText(*buffered, report.results);
  if (err) return err;
  return buffered->flush();
}

Error run(const std::vector<std::string>& args, Sink& out, Sink& err) {
  const std::string programLine = kProgramLine;
  Options opts;
  if (Error e = parseOptions(args, opts)) {
    if (e.is(helpRequested())) return out.write(programLine + "\n\n" + manualText());
    (void)err.write(programLine + "\n");
    return Error(e.message() + "\n" + kUsage, e);
  }
  if (opts.showVersion) return out.write(programLine + "\n");
  if (!opts.quiet) (void)err.write(programLine + "\n");

  std::vector<std::string> roots =
      opts.root.empty() ? defaultRoots() : std::vector<std::string>{opts.root};

  CancelToken cancel;
  InterruptGuard interrupt(cancel);

  WalkOptions walkOpts;
  walkOpts.Roots = roots;
  walkOpts.Top = opts.top;
  walkOpts.Workers = opts.workers;
  walkOpts.FollowLinks = opts.follow;
  walkOpts.SkipHidden = opts.skipHidden;
  walkOpts.Excludes = splitComma(opts.exclude);
  walkOpts.DirSizes = opts.dirSizes;

  auto start = std::chrono::steady_clock::now();
  WalkOutcome walked = Walk(cancel, walkOpts);
  auto elapsed = std::chrono::steady_clock::now() - start;
  if (walked.error) return walked.error;

  sortResults(walked.results);
  ScanReport report;
  report.roots = std::move(roots);
  report.results = std::move(walked.results);
  report.stats = walked.stats;
  report.elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  report.workers = opts.workers;

  if (Error e = writeResults(out, opts, report)) return e;
  if (!opts.quiet) (void)writeSummary(err, report);
  return {};
}

}  // namespace sizemole
