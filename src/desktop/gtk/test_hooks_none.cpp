// The released window module: no test hooks.
#include "desktop/gtk/test_hooks.h"

namespace sizemole::desktop::gtk {

void installTestHooks(WebKitWebView*) {}

}  // namespace sizemole::desktop::gtk
