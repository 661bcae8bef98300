// The desktop face: the window with the search page.
#include "desktop/gui.h"

namespace sizemole {

// This build has no desktop shell yet; the command line is complete.
Error runGUI() { return Error("the desktop interface is not built yet; run sizemole --help"); }

}  // namespace sizemole
