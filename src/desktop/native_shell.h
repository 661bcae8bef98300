// The native window's shell, a module loaded at run time, so that the
// executable itself links no GUI library.
#pragma once

#include <memory>
#include <string>

#include "desktop/browser_shell.h"
#include "desktop/shell.h"
#include "util/error.h"

namespace sizemole::desktop {

// Whether this build has a native window to try at all. Without one the
// browser shell is the desktop face's own way, not a fallback.
bool hasNativeShell();

// Opens the native window's shell when this system can show one: a display
// is named, the window module is found beside the executable or in the
// library folder the installation uses, it loads, and it can open the
// display. Otherwise the error says in one line why not. The module is
// never unloaded. Call on the thread that will run the shell.
Error openNativeShell(const ShellConfig& config, std::unique_ptr<Shell>& shell);

// How the browser shell serves the page where no native window opens. On
// Linux: a page in the user's browser (where a display is), served until
// sizemole is interrupted. On Windows, where the browser is the window: an
// app window of its own, and sizemole ends when the page is closed.
BrowserShellOptions browserShellOptions();

// The same with the module at `path`, display or not.
Error loadNativeShell(const std::string& path, const ShellConfig& config,
                      std::unique_ptr<Shell>& shell);

}  // namespace sizemole::desktop
