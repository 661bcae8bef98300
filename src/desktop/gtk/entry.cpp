// The module's entry point, looked up by the program with dlsym.
#include <gtk/gtk.h>

#include <clocale>
#include <string>

#include "desktop/gtk/gtk_shell.h"

using sizemole::desktop::Shell;
using sizemole::desktop::ShellConfig;

extern "C" __attribute__((visibility("default"))) Shell* sizemole_create_gtk_shell(
    const ShellConfig* config, std::string* why) {
  // Checked against the program's own declaration of the entry point.
  static_assert(std::is_same_v<decltype(&sizemole_create_gtk_shell), SizemoleCreateShellFn>);
  std::string ignored;
  std::string& reason = why != nullptr ? *why : ignored;
  if (config == nullptr || config->methods == nullptr || config->assets == nullptr) {
    reason = "the window module was given no methods or no page";
    return nullptr;
  }
  // GTK would switch the whole process to the user's locale. The program's
  // texts are fixed: the system's error texts stay in English and numbers
  // keep their point. Only the character type follows the user, for input.
  gtk_disable_setlocale();
  // The window's class is the program's name, as the desktop entry expects.
  g_set_prgname("sizemole");
  std::setlocale(LC_CTYPE, "");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    if (display == nullptr || *display == '\0') display = g_getenv("WAYLAND_DISPLAY");
    reason = std::string("cannot open display ") + (display != nullptr ? display : "(none set)");
    return nullptr;
  }
  return new sizemole::desktop::gtk::GtkShell(*config);
}
