// The native window's shell: none on Windows, where the page opens in an
// app window of the user's browser (Edge's app mode where it is installed)
// and the program ends when that window is closed. A window of its own
// would be a WebView2 control, whose SDK this build cannot have.
#include <chrono>

#include "desktop/gui.h"
#include "desktop/native_shell.h"
#include "platform/console_windows.h"
#include "platform/win32.h"

namespace sizemole {

namespace desktop {

bool hasNativeShell() { return false; }

BrowserShellOptions browserShellOptions() {
  BrowserShellOptions o;
  o.appWindow = true;
  // The page says goodbye when its window closes; a window that vanishes
  // without a word is noticed when its event stream stays gone.
  o.exitWhenPageGone = true;
  // A browser that closed at once, or a page blocked by a policy, is
  // noticed too: sizemole must not run on unseen, holding its port.
  o.firstPageWithin = std::chrono::seconds(60);
  // Without a console (started from Explorer) no one sees the address that
  // standard error gives: without a browser the run ends and says why.
  o.serveWithoutBrowser = consoleAttached();
  return o;
}

Error loadNativeShell(const std::string&, const ShellConfig&, std::unique_ptr<Shell>&) {
  return Error("this build has no native window");
}

Error openNativeShell(const ShellConfig&, std::unique_ptr<Shell>&) {
  return Error("this build has no native window");
}

}  // namespace desktop

void showDesktopFailure(const Error& err) {
  // Standard error is seen in a console; without one, a message box says it.
  if (!err || consoleAttached()) return;
  const std::wstring text = win::wide(desktopFailureText(err));
  ::MessageBoxW(nullptr, text.c_str(), L"sizemole", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace sizemole
