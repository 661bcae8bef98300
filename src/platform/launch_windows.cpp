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
#include <shlobj.h>
#include <shlwapi.h>

#include <cwchar>
#include <vector>

#include "platform/fs.h"
#include "platform/launch.h"
#include "platform/win32.h"
#include "platform/windows_app_window.h"
#include "platform/windows_command_line.h"

namespace sizemole {
namespace {

// Starts the program at `app` with the command line `commandLine`.
Error start(const std::wstring& app, const std::string& commandLine) {
  std::wstring line = win::wide(commandLine);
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
  return start(app, win::commandLine(argv));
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

// The default value of Edge's App Paths key below `root` in the registry
// view `view`; "" when there is none.
std::string registeredEdge(HKEY root, REGSAM view) {
  HKEY key;
  if (::RegOpenKeyExW(root, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe",
                      0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
    return "";
  std::wstring path(MAX_PATH, L'\0');
  DWORD bytes = static_cast<DWORD>(path.size() * sizeof(wchar_t));
  // A REG_EXPAND_SZ value comes back expanded as REG_SZ.
  const LSTATUS status =
      ::RegGetValueW(key, nullptr, nullptr, RRF_RT_REG_SZ, nullptr, path.data(), &bytes);
  ::RegCloseKey(key);
  if (status != ERROR_SUCCESS) return "";
  path.resize(bytes / sizeof(wchar_t));
  while (!path.empty() && path.back() == L'\0') path.pop_back();
  return win::narrow(path.data(), path.size());
}

std::string knownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string out;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)))
    out = win::narrow(path, std::wcslen(path));
  ::CoTaskMemFree(path);
  return out;
}

// The program that opens web addresses, as the system's associations name
// it; "" when there is none.
std::string defaultBrowser() {
  wchar_t path[MAX_PATH];
  // The user's choice of browser counts from Windows 8 on, with
  // ASSOCF_IS_PROTOCOL (which headers for Windows 7 lack); Windows 7 has it
  // in the classes' entry.
  constexpr ASSOCF kIsProtocol = 0x1000;
  for (const ASSOCF flags : {kIsProtocol, ASSOCF(ASSOCF_NONE)}) {
    DWORD size = MAX_PATH;
    if (SUCCEEDED(::AssocQueryStringW(flags, ASSOCSTR_EXECUTABLE, L"http", L"open", path, &size)))
      return win::narrow(path, std::wcslen(path));
  }
  return "";
}

bool isFile(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(win::systemPath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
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
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  const bool started = ::ShellExecuteExW(&info);
  const DWORD code = started ? 0 : ::GetLastError();
  if (SUCCEEDED(com)) ::CoUninitialize();
  if (started) return {};
  // Which program that is, for the message: the one the system found, or
  // the lack of one.
  const std::string browser = defaultBrowser();
  const DWORD why = win::shellExecuteFailure(code, reinterpret_cast<INT_PTR>(info.hInstApp));
  if (browser.empty() || why == ERROR_NO_ASSOCIATION) return Error("no default browser is set");
  Error cause = win::windowsError(why);
  return Error("the default browser " + browser + " did not start: " + cause.message(), cause);
}

Error openAppWindow(const std::string& url) {
  if (!webAddress(url)) return Error("not a web address: " + url);
  // Where Windows itself finds Edge (an install for the user, then for the
  // machine in either registry view), then where installers put it.
  const std::vector<std::string> places = win::edgeCandidates(
      {registeredEdge(HKEY_CURRENT_USER, 0), registeredEdge(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY),
       registeredEdge(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY)},
      knownFolder(FOLDERID_ProgramFilesX86), knownFolder(FOLDERID_ProgramFiles),
      knownFolder(FOLDERID_LocalAppData));
  const win::PageWindowLaunch launch = win::pageWindowLaunch(places, isFile, url);
  // Without Edge, or when it does not start, the default browser; when that
  // fails too, the reasons of both.
  std::string edge = "Microsoft Edge is not installed";
  if (!launch.program.empty()) {
    const Error started = start(win::wide(launch.program), launch.commandLine);
    if (!started) return {};
    edge = "Microsoft Edge " + launch.program + " did not start: " + started.message();
  }
  Error fallback = openInBrowser(url);
  if (!fallback) return {};
  return Error(edge + "; " + fallback.message(), fallback);
}

}  // namespace sizemole
