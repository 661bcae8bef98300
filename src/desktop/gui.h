// The desktop face: the window with the search page.
#pragma once

#include <string>

#include "util/error.h"

namespace sizemole {

// Runs the desktop interface until it ends: its window closed or, for the
// browser shell, an interrupt. Returns the failure of the shell's run.
Error runGUI();

// How a failure of the desktop face is put to its user:
// "sizemole could not open its page: " and the error.
std::string desktopFailureText(const Error& err);

// Tells a user who sees no standard error why the desktop face ended: on
// Windows, when the process has no console (it was started from Explorer),
// in a message box that waits to be closed. Nothing elsewhere, and nothing
// for no error.
void showDesktopFailure(const Error& err);

}  // namespace sizemole
