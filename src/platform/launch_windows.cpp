// Starting the desktop's own programs on Windows: explorer, the default
// browser, and Microsoft Edge as an app window.
//
// Every program is started with CreateProcessW from its full path, with a
// command line quoted by the standard rules, sharing no handle of this
// process (the server's sockets must not outlive us in a browser), and not
// waited for. A path always reaches explorer absolute ("C:\..." or
// "\\server\..."), so it can never be taken for one of its switches, which
// begin with "/".
#include <objbase.h>
#include <shellapi.h>

#include <vector>

#include "platform/fs.h"
#include "platform/launch.h"
#include "platform/win32.h"
#include "platform/windows_command_line.h"

namespace sizemole {
namespace {

// Starts the program at `app` with `args` (the first the program's name).
Error start(const std::wstring& app, const std::vector<std::string>& args) {
  std::wstring line = win::wide(win::commandLine(args));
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

// The explorer.exe of the Windows directory itself: the search for a bare
// "explorer" looks in the program's own folder and the current directory
// first, where a file of that name must not be able to stand in for it.
Error startExplorer(const std::vector<std::string>& args) {
  std::wstring app(MAX_PATH, L'\0');
  UINT n = ::GetWindowsDirectoryW(app.data(), static_cast<UINT>(app.size()));
  if (n == 0 || n >= app.size()) return win::windowsError(::GetLastError());
  app.resize(n);
  app += L"\\explorer.exe";
  std::vector<std::string> argv = {"explorer"};
  argv.insert(argv.end(), args.begin(), args.end());
  return start(app, argv);
}

Error absolutePath(const std::string& path, std::string& out) {
  if (path.empty()) return Error("no path given");
  return systemFileSystem().absolute(path, out);
}

bool webAddress(const std::string& url) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) return false;
  // Nothing that could end the argument or the line it travels in.
  for (char c : url)
    if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == 0x7F) return false;
  return true;
}

// Where Microsoft Edge is installed, from the App Paths registration that
// Windows itself uses to find it; empty when it is not.
std::wstring edgePath() {
  static const wchar_t kKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    std::wstring path(MAX_PATH, L'\0');
    DWORD bytes = static_cast<DWORD>(path.size() * sizeof(wchar_t));
    if (::RegGetValueW(root, kKey, nullptr, RRF_RT_REG_SZ, nullptr, path.data(), &bytes) != ERROR_SUCCESS)
      continue;
    path.resize(bytes / sizeof(wchar_t));
    while (!path.empty() && path.back() == L'\0') path.pop_back();
    if (!path.empty() && ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return path;
  }
  return {};
}

}  // namespace

bool hasDesktopSession() { return true; }

Error revealInFileManager(const std::string& path) {
  std::string abs;
  if (Error err = absolutePath(path, abs)) return err;
  return startExplorer({"/select,", abs});
}

Error openInFileManager(const std::string& path) {
  std::string abs;
  if (Error err = absolutePath(path, abs)) return err;
  return startExplorer({abs});
}

Error openInBrowser(const std::string& url) {
  if (!webAddress(url)) return Error("not a web address: " + url);
  // The shell may hand the address to a handler that needs COM on this
  // thread; whatever this thread had, it gets back.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const std::wstring target = win::wide(url);
  const auto result = reinterpret_cast<INT_PTR>(
      ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  const DWORD code = ::GetLastError();
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (result <= 32) return win::windowsError(code ? code : ERROR_NO_ASSOCIATION);
  return {};
}

Error openAppWindow(const std::string& url) {
  if (!webAddress(url)) return Error("not a web address: " + url);
  const std::wstring edge = edgePath();
  if (edge.empty()) return openInBrowser(url);
  return start(edge, {"msedge", "--app=" + url});
}

}  // namespace sizemole
