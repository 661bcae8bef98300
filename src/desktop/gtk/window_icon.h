// The program's icon on the window and its dialogs.
#pragma once

#include <gtk/gtk.h>

#include <string_view>

namespace sizemole::desktop::gtk {

// Gives `window`, and every window made after it, the program's icon: the
// 16 px PNG `png16` that the program carries, with the larger sizes drawn
// into this module at build time, so the window manager can pick a sharp one.
void setWindowIcon(GtkWindow* window, std::string_view png16);

}  // namespace sizemole::desktop::gtk
