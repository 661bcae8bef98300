// The command-line run: options, the walk, the results and the summary.
#pragma once

#include <string>
#include <vector>

#include "cli/options.h"
#include "report/scan_report.h"
#include "util/error.h"
#include "util/sink.h"

namespace sizemole {

// The two usage lines appended to option errors (no final line feed).
extern const char* const kUsage;

// Runs the command line with the arguments after the program path. Writes
// results to `out` and the program line and summary to `err`; returns the
// error to print, or none. Never ends the process.
Error run(const std::vector<std::string>& args, Sink& out, Sink& err);

// Writes the report in the format the options choose through one 64 KiB
// buffer, flushed once at the end.
Error writeResults(Sink& out, const Options& opts, const ScanReport& report);

}  // namespace sizemole
