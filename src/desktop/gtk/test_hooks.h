// What the window module offers the tests of the window, and only them: the
// released module is linked with test_hooks_none.cpp, which does nothing.
#pragma once

#include <webkit2/webkit2.h>

namespace sizemole::desktop::gtk {

// Called once the web view exists, before the page loads.
void installTestHooks(WebKitWebView* view);

}  // namespace sizemole::desktop::gtk
