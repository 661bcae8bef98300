// The desktop face: the window with the search page.
#pragma once

#include "util/error.h"

namespace sizemole {

// Runs the desktop interface until its window is closed.
Error runGUI();

}  // namespace sizemole
