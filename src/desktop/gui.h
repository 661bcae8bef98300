// The desktop face: the window with the search page.
#pragma once

#include "util/error.h"

namespace sizemole {

// Runs the desktop interface until it ends: its window closed or, for the
// browser shell, an interrupt. Returns the failure of the shell's run.
Error runGUI();

}  // namespace sizemole
