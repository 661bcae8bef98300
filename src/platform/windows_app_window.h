// Opening a page as a window of its own on Windows: where Microsoft Edge is
// looked for, and the command that opens the page in its app mode. Pure
// functions, built and tested on every platform.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sizemole::win {

// The places where msedge.exe may be, in the order they are tried: the
// paths that its App Paths registrations name (as given: the user's first,
// then the machine's), then the per-machine installs below Program Files
// (x86) and Program Files, then the per-user one below the local
// application data folder. A registered path may come in double quotes,
// which are taken off; empty values and folders (this system has none) are
// left out, and so is a place named twice.
std::vector<std::string> edgeCandidates(const std::vector<std::string>& registered,
                                        const std::string& programFilesX86,
                                        const std::string& programFiles,
                                        const std::string& localAppData);

// How a page is opened as a window of its own.
struct PageWindowLaunch {
  // The program to start with CreateProcessW; empty when there is none and
  // the page goes to the default browser instead (ShellExecuteW).
  std::string program;
  // Its whole command line, the program first, quoted by the standard rules.
  std::string commandLine;
};

// The file: URL of an absolute Windows path, as a browser takes it on its
// command line: C:\Temp\a b.html gives file:///C:/Temp/a%20b.html.
// Backslashes become "/"; every byte but ASCII letters, digits, "-", ".",
// "_", "~", ":" and "/" is percent-encoded, so the URL holds no blank or
// quote and cannot be split or taken for an option.
std::string fileURL(const std::string& windowsPath);

// Edge's app mode for `url` (msedge --app=URL) with the first candidate
// that `exists` accepts; the default browser when it accepts none.
PageWindowLaunch pageWindowLaunch(const std::vector<std::string>& candidates,
                                  const std::function<bool(const std::string&)>& exists,
                                  const std::string& url);

// Why ShellExecuteExW failed, as a system error code: the SE_ERR_ value it
// left in hInstApp (`instApp`) in the system's own terms (SE_ERR_NOASSOC
// becomes ERROR_NO_ASSOCIATION), which the shell's later clean-up cannot
// overwrite; where that says nothing, the thread's last error
// (`lastError`); ERROR_NO_ASSOCIATION when neither says anything.
uint32_t shellExecuteFailure(uint32_t lastError, intptr_t instApp);

}  // namespace sizemole::win
