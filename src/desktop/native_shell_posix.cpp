// The native window's shell: libsizemole-gtk.so, loaded with dlopen.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "desktop/gui.h"
#include "desktop/native_shell.h"

// The build defines SIZEMOLE_GTK_MODULE, the module's file name, and
// SIZEMOLE_GTK_MODULE_DIR, its install folder relative to the executable's.

namespace sizemole::desktop {

namespace {

bool isSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

std::string executableDirectory() {
  std::vector<char> buf(4096);
  ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return {};
  std::string path(buf.data(), static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

}  // namespace

bool hasNativeShell() { return true; }

BrowserShellOptions browserShellOptions() { return {}; }

Error loadNativeShell(const std::string& path, const ShellConfig& config,
                      std::unique_ptr<Shell>& shell) {
  // Local: the module's GTK symbols stay its own. Now: a library it lacks
  // fails here, not in the middle of the run.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    return Error("cannot load the window module: " + std::string(why != nullptr ? why : path));
  }
  auto create = reinterpret_cast<SizemoleCreateShellFn>(dlsym(module, kSizemoleCreateShellSymbol));
  if (create == nullptr) {
    return Error("the window module " + path + " has no " + kSizemoleCreateShellSymbol);
  }
  std::string why;
  Shell* made = create(&config, &why);
  if (made == nullptr) return Error(why.empty() ? "the window module made no window" : why);
  shell.reset(made);
  return {};
}

Error openNativeShell(const ShellConfig& config, std::unique_ptr<Shell>& shell) {
  if (!isSet("DISPLAY") && !isSet("WAYLAND_DISPLAY")) {
    return Error("no display: neither DISPLAY nor WAYLAND_DISPLAY is set");
  }
  std::string dir = executableDirectory();
  if (dir.empty())
    return Error("cannot find the window module: the executable's folder is unknown");
  const std::string candidates[] = {dir + "/" SIZEMOLE_GTK_MODULE,
                                    dir + "/" SIZEMOLE_GTK_MODULE_DIR "/" SIZEMOLE_GTK_MODULE};
  for (const std::string& path : candidates) {
    if (access(path.c_str(), F_OK) == 0) return loadNativeShell(path, config, shell);
  }
  return Error("no window module: " SIZEMOLE_GTK_MODULE
               " is neither beside the executable nor in " +
               dir + "/" SIZEMOLE_GTK_MODULE_DIR);
}

}  // namespace sizemole::desktop

namespace sizemole {

// The failure is on standard error, where the desktop face also said why it
// served the page to a browser.
void showDesktopFailure(const Error&) {}

}  // namespace sizemole
