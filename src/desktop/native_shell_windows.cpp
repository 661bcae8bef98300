// The native window's shell: none on Windows, where the page opens in the
// user's browser.
#include "desktop/native_shell.h"

namespace sizemole::desktop {

Error loadNativeShell(const std::string&, const ShellConfig&, std::unique_ptr<Shell>&) {
  return Error("this build has no native window");
}

Error openNativeShell(const ShellConfig&, std::unique_ptr<Shell>&) {
  return Error("this build has no native window");
}

}  // namespace sizemole::desktop
