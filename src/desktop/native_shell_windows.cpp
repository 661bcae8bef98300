// The native window's shell: none on Windows, where the page opens in an
// app window of the user's browser (Edge's app mode where it is installed)
// and the program ends when that window is closed. A window of its own
// would be a WebView2 control, whose SDK this build cannot have.
#include "desktop/native_shell.h"

namespace sizemole::desktop {

bool hasNativeShell() { return false; }

BrowserShellOptions browserShellOptions() {
  BrowserShellOptions o;
  o.appWindow = true;
  // The page says goodbye when its window closes; a window that vanishes
  // without a word is noticed when its event stream stays gone.
  o.exitWhenPageGone = true;
  return o;
}

Error loadNativeShell(const std::string&, const ShellConfig&, std::unique_ptr<Shell>&) {
  return Error("this build has no native window");
}

Error openNativeShell(const ShellConfig&, std::unique_ptr<Shell>&) {
  return Error("this build has no native window");
}

}  // namespace sizemole::desktop
