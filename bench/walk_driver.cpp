// walk_driver: runs one walk for the benchmarks and prints only its counters.
//
// Usage: walk_driver [-dirs] [-xdev] [-n N] [-workers N] [-progress] [-preview] [-io MODE] ROOT
//
// Walks ROOT with the program's walker, keeping the N biggest files (15 by
// default) or, with -dirs, the N directories with the most bytes in their own
// files, on the given number of workers (the processor count by default).
// With -progress and -preview, the walk is given the callbacks that the
// search page's walks have (they take what they get and do nothing more).
// -io sync or -io async forces how the walk calls the file system (adaptive
// by default, as in the program). Writes one line to standard error: the
// number of results, the five counters, with -preview the number of
// previews, and on POSIX how many entries' details came through io_uring.
// Nothing else is printed, so the measured cost is the walk's.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/fs.h"
#include "platform/system.h"
#ifndef _WIN32
#include "platform/fs_posix.h"
#endif
#include "scan/walk.h"
#include "util/cancel.h"

namespace {

int usage() {
  std::fprintf(
      stderr,
      "usage: walk_driver [-dirs] [-xdev] [-n N] [-workers N] [-progress] [-preview] [-io MODE] "
      "ROOT\n");
  return 2;
}

bool parseCount(const char* text, int64_t& out) {
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0') return false;
  out = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  sizemole::WalkOptions opts;
  int64_t previews = 0;
  sizemole::IoMode mode = sizemole::IoMode::Adaptive;
  opts.Top = 15;
  opts.Workers = sizemole::processorCount();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-dirs") {
      opts.DirSizes = true;
    } else if (arg == "-xdev") {
      opts.OneFileSystem = true;
    } else if (arg == "-n" && i + 1 < argc) {
      if (!parseCount(argv[++i], opts.Top)) return usage();
    } else if (arg == "-progress") {
      opts.OnProgress = [](sizemole::Stats) {};
    } else if (arg == "-preview") {
      opts.OnPreview = [&previews](std::vector<sizemole::Result>) { ++previews; };
    } else if (arg == "-workers" && i + 1 < argc) {
      if (!parseCount(argv[++i], opts.Workers)) return usage();
    } else if (arg == "-io" && i + 1 < argc) {
      const std::string name = argv[++i];
      if (name == "sync") {
        mode = sizemole::IoMode::Synchronous;
      } else if (name == "async") {
        mode = sizemole::IoMode::Asynchronous;
      } else if (name != "adaptive") {
        return usage();
      }
    } else if (opts.Roots.empty() && (arg.empty() || arg[0] != '-')) {
      opts.Roots.push_back(arg);
    } else {
      return usage();
    }
  }
  if (opts.Roots.empty()) return usage();

  sizemole::CancelToken cancel;
#ifndef _WIN32
  sizemole::PosixFileSystem fs({mode});
  const sizemole::WalkOutcome out = sizemole::Walk(cancel, opts, fs);
  const std::string ring = " ring " + std::to_string(fs.ringLookups());
#else
  sizemole::setSystemIoMode(mode);
  const sizemole::WalkOutcome out = sizemole::Walk(cancel, opts);
  const std::string ring;
#endif
  if (out.error) {
    std::fprintf(stderr, "walk_driver: %s\n", out.error.message().c_str());
    return 1;
  }
  const sizemole::Stats& s = out.stats;
  std::fprintf(stderr,
               "walk_driver: results %zu dirs %" PRId64 " files %" PRId64 " bytes %" PRId64
               " errors %" PRId64 " skipped %" PRId64 "%s%s\n",
               out.results.size(), s.Dirs, s.Files, s.Bytes, s.Errors, s.Skipped,
               opts.OnPreview ? (" previews " + std::to_string(previews)).c_str() : "",
               ring.c_str());
  return 0;
}
