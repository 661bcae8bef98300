// The process-level seam: processors, signals and the standard streams.
#pragma once

#include <cstdint>

#include "util/cancel.h"
#include "util/sink.h"

namespace sizemole {

// The number of logical processors this process may run on (at least 1).
int64_t processorCount();

// The process's standard output and standard error as unbuffered sinks.
Sink& standardOutput();
Sink& standardError();

// Makes a write to a closed pipe an error of that write instead of the end
// of the process.
void ignoreBrokenPipe();

// While alive, the console interrupt cancels `token` instead of ending the
// process; further interrupts are absorbed. The previous handling comes back
// when it is destroyed. One at a time.
class InterruptGuard {
 public:
  explicit InterruptGuard(CancelToken& token);
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
};

}  // namespace sizemole
