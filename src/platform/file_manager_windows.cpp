// The file manager on Windows: "explorer", started and not waited for.
#include <vector>

#include "platform/file_manager.h"
#include "platform/win32.h"
#include "platform/windows_command_line.h"

namespace sizemole {
namespace {

// Starts explorer with `args`. The program is the explorer.exe of the
// Windows directory itself: the search for a bare "explorer" looks in the
// program's own folder and the current directory first, where a file of that
// name must not be able to stand in for it.
Error startExplorer(const std::vector<std::string>& args) {
  std::wstring app(MAX_PATH, L'\0');
  UINT n = ::GetWindowsDirectoryW(app.data(), static_cast<UINT>(app.size()));
  if (n == 0 || n >= app.size()) return win::windowsError(::GetLastError());
  app.resize(n);
  app += L"\\explorer.exe";

  std::vector<std::string> argv = {"explorer"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring line = win::wide(win::commandLine(argv));

  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
    return win::windowsError(::GetLastError());
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

}  // namespace

Error revealInFileManager(const std::string& path) { return startExplorer({"/select,", path}); }

Error openInFileManager(const std::string& path) { return startExplorer({path}); }

}  // namespace sizemole
