// The process-level seam: processors, signals and the standard streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "util/cancel.h"
#include "util/error.h"
#include "util/sink.h"

namespace sizemole {

// The program's arguments after the program path, in UTF-8: argv as the
// system passed it here, the process's UTF-16 command line on Windows
// (where argv holds the arguments in a legacy code page).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// The offset of the machine's local time from UTC at the moment `sec`
// (seconds since 1970), in seconds east; false when the system cannot
// convert that moment.
bool localUtcOffset(int64_t sec, int64_t& offset);

// The number of logical processors this process may run on (at least 1).
int64_t processorCount();

// The roots scanned when none is given: "/" here, drive C:\ on Windows.
std::vector<std::string> defaultRoots();

// Makes sure the standard streams reach a console when the process was
// started without usable ones; detachConsole() gives up a console that was
// made for this process alone (one shared with a shell stays). Both are
// no-ops where a process's streams are simply its open descriptors.
void attachConsole();
void detachConsole();

// Loads what the desktop face needs beyond the command line, failing with
// the reason. On Windows: the DLLs that only the desktop face uses, which
// the command line never loads (they are bound at their first call), from
// the system directory. Nothing to do elsewhere.
Error loadDesktopLibraries();

// The process's standard output and standard error as unbuffered sinks;
// isTerminal() tells whether the stream is a terminal (a console).
Sink& standardOutput();
Sink& standardError();

// Makes a write to a closed pipe an error of that write instead of the end
// of the process.
void ignoreBrokenPipe();

// While alive, the console interrupt cancels `token` instead of ending the
// process; further interrupts are absorbed. The previous handling comes back
// when it is destroyed. A process that was started with the interrupt
// ignored goes on ignoring it: then the guard does nothing. One at a time.
class InterruptGuard {
 public:
  explicit InterruptGuard(CancelToken& token);
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  bool installed_ = false;
};

}  // namespace sizemole
