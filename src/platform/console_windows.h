// The console on Windows: which standard handles are usable.
#pragma once

#include "platform/win32.h"

namespace sizemole {

// Whether the standard handle `which` (STD_INPUT_HANDLE, STD_OUTPUT_HANDLE
// or STD_ERROR_HANDLE) leads somewhere: it exists and is a disk file, a
// character device such as a console, or a pipe.
bool stdHandleUsable(DWORD which);

// The handle the program reads standard input from: the process's own, or
// the console's input after attachConsole() had to rebind it.
HANDLE standardInputHandle();

// The handle standardError() writes to, after any rebinding.
HANDLE standardErrorHandle();

// Whether the process has a console, one that someone sees: not after
// detachConsole() gave up a console made for this process alone, nor when
// it was started without one.
bool consoleAttached();

}  // namespace sizemole
