// The desktop face: the search service bound to a shell that shows the page.
#include "desktop/gui.h"

#include <algorithm>
#include <memory>

#include "cli/identify.h"
#include "desktop/appref.h"
#include "desktop/browser_shell.h"
#include "desktop/methods.h"
#include "desktop/native_shell.h"
#include "desktop/page.h"
#include "desktop/service.h"
#include "platform/system.h"

namespace sizemole {
namespace {

using namespace desktop;

// The shell that holds the page: the native window where this build has
// one, a display can be opened and the window module loads, else the
// browser shell with the reason on standard error; where the build has no
// native window (Windows), the browser shell at once, without a word.
Error makeShell(const ShellConfig& config, std::shared_ptr<Shell>& shell) {
  if (hasNativeShell()) {
    std::unique_ptr<Shell> window;
    Error why = openNativeShell(config, window);
    if (!why) {
      shell = std::move(window);
      return {};
    }
    (void)standardError().write("sizemole: no window (" + why.message() +
                                "); the page is served to a browser instead\n");
  }
  std::shared_ptr<BrowserShell> browser;
  if (Error err = newBrowserShell(config, browser, browserShellOptions())) return err;
  shell = std::move(browser);
  return {};
}

}  // namespace

std::string desktopFailureText(const Error& err) {
  return "sizemole could not open its page: " + err.message();
}

Error runGUI() {
  if (Error err = loadDesktopLibraries()) return err;
  // Never destroyed: a search may still run when run() returns, and ends
  // with the process, not with a destructor at exit.
  MethodTable* methods = newServiceMethods(NewSearchService()).release();

  ShellConfig config;
  config.name = "sizemole-ui";
  config.description = "sizemole GUI - biggest files and directories";
  config.methods = methods;
  config.assets = pageAsset;
  config.iconPng = iconPng();
  std::shared_ptr<Shell> shell;
  if (Error err = makeShell(config, shell)) return err;

  // Stored before the window exists, so no call from the page and no search
  // can find the holder empty.
  setShellApp(shell);
  if (DialogManager* dialogs = shell->dialogs())
    setShellDialog(std::shared_ptr<DialogManager>(shell, dialogs));

  WindowOptions window;
  window.title = "sizemole";
  window.width = 900;
  window.height = 640;
  window.startURL = "/";
  const uint8_t background[4] = {32, 32, 32, 255};
  std::copy(background, background + 4, window.background);
  shell->openWindow(window);
  return shell->run();
}

}  // namespace sizemole
