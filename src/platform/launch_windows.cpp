// Starting the desktop's own programs on Windows: explorer, the default
// browser, and Microsoft Edge as an app window.
//
// Every program is started with CreateProcessW from its full path, with a
// command line quoted by the standard rules, sharing no handle of this
// process (the server's sockets must not outlive us in a browser), and not
// waited for. A path always reaches explorer absolute ("C:\..." or
// "\\server\..."), so it can never be taken for one of its switches, which
// begin with "/".
//
// A page whose address holds a secret is opened through a forwarding page
// in the user's temporary folder, never by its address, which would stand
// in Edge's command line for every local user to read.
#include <objbase.h>
#include <sddl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

#include <cwchar>
#include <vector>

#include "platform/fs.h"
#include "platform/launch.h"
#include "platform/random.h"
#include "platform/win32.h"
#include "platform/windows_app_window.h"
#include "platform/windows_command_line.h"
#include "text/quote.h"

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

// The program the system's associations name for opening `kind`: a scheme
// such as "http" (`protocol`) or a file name extension such as ".html"; ""
// when there is none.
std::string handlerOf(const wchar_t* kind, bool protocol) {
  wchar_t path[MAX_PATH];
  // The user's choice of browser for a scheme counts from Windows 8 on, with
  // ASSOCF_IS_PROTOCOL (which headers for Windows 7 lack); Windows 7 has it
  // in the classes' entry.
  constexpr ASSOCF kIsProtocol = 0x1000;
  for (const ASSOCF flags : {protocol ? kIsProtocol : ASSOCF(ASSOCF_NONE), ASSOCF(ASSOCF_NONE)}) {
    DWORD size = MAX_PATH;
    if (SUCCEEDED(::AssocQueryStringW(flags, ASSOCSTR_EXECUTABLE, kind, L"open", path, &size)))
      return win::narrow(path, std::wcslen(path));
  }
  return "";
}

// Opens `target` with the handler the system has for its kind (`kind` and
// `protocol` as for handlerOf): a web address, or an .html file, in the
// default browser. The failure names that browser and why it did not start.
Error shellOpen(const std::wstring& target, const wchar_t* kind, bool protocol) {
  // The shell may hand the target to a handler that needs COM on this
  // thread; whatever this thread had, it gets back.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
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
  const std::string browser = handlerOf(kind, protocol);
  const DWORD why = win::shellExecuteFailure(code, reinterpret_cast<INT_PTR>(info.hInstApp));
  if (browser.empty() || why == ERROR_NO_ASSOCIATION) return Error("no default browser is set");
  Error cause = win::windowsError(why);
  return Error("the default browser " + browser + " did not start: " + cause.message(), cause);
}

// The security identifier of the user this process runs as, as text.
Error userSid(std::wstring& sid) {
  HANDLE raw = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw))
    return win::windowsError(::GetLastError());
  win::Handle token(raw);
  DWORD size = 0;
  ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buf(size);
  if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size))
    return win::windowsError(::GetLastError());
  LPWSTR text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text))
    return win::windowsError(::GetLastError());
  sid = text;
  ::LocalFree(text);
  return {};
}

std::string randomHex(size_t bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::vector<unsigned char> raw(bytes);
  if (systemRandom(raw.data(), raw.size())) return "";
  std::string out;
  for (unsigned char b : raw) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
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
  // explorer opens a file with its own application: a folder only, checked
  // just before, a link (a reparse point) not followed.
  const DWORD attributes = ::GetFileAttributesW(win::systemPath(abs).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    Error cause = win::windowsError(::GetLastError());
    return Error("cannot open " + text::quote(abs) + ": " + cause.message(), cause);
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return Error("cannot open " + text::quote(abs) + ": not a folder");
  return startExplorer({abs});
}

Error openInBrowser(const std::string& url) {
  if (!webAddress(url)) return Error("not a web address: " + url);
  return shellOpen(win::wide(url), L"http", true);
}

Error ForwardingPage::write(const std::string& url) {
  remove();
  // The address holds the secret: no message names it.
  const std::string text = forwardingPageText(url);
  if (text.empty()) return Error("cannot forward to that address");
  std::wstring folder(MAX_PATH + 1, L'\0');
  const DWORD n = ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  if (n == 0 || n > folder.size()) return win::windowsError(::GetLastError());
  folder.resize(n);
  const std::string name = randomHex(16);
  if (name.empty()) return Error("cannot name the forwarding page: no random numbers");

  // This user alone may read or change it: what mode 0600 is elsewhere.
  std::wstring sid;
  if (Error err = userSid(sid)) return Error("cannot write the forwarding page: " + err.message());
  const std::wstring sddl = L"D:P(A;;FA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
    return Error("cannot write the forwarding page: " +
                 win::windowsError(::GetLastError()).message());
  SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
  const std::wstring file = folder + L"sizemole-page-" + win::wide(name) + L".html";
  win::Handle h(::CreateFileW(file.c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  const DWORD createError = ::GetLastError();
  ::LocalFree(descriptor);
  if (!h.valid())
    return Error("cannot write the forwarding page: " + win::windowsError(createError).message());
  path_ = win::narrow(file.data(), file.size());
  DWORD written = 0;
  if (!::WriteFile(h.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
      written != text.size()) {
    const DWORD code = ::GetLastError();
    h.reset();
    remove();
    return Error("cannot write the forwarding page: " + win::windowsError(code).message());
  }
  return {};
}

void ForwardingPage::remove() {
  if (!path_.empty()) ::DeleteFileW(win::wide(path_).c_str());
  path_.clear();
  folder_.clear();
}

Error openPrivatePage(const std::string& url, bool appWindow, ForwardingPage& page) {
  if (Error err = page.write(url)) return err;
  std::string edge;
  if (appWindow) {
    // Where Windows itself finds Edge (an install for the user, then for
    // the machine in either registry view), then where installers put it.
    const std::vector<std::string> places = win::edgeCandidates(
        {registeredEdge(HKEY_CURRENT_USER, 0), registeredEdge(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY),
         registeredEdge(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY)},
        knownFolder(FOLDERID_ProgramFilesX86), knownFolder(FOLDERID_ProgramFiles),
        knownFolder(FOLDERID_LocalAppData));
    const win::PageWindowLaunch launch =
        win::pageWindowLaunch(places, isFile, win::fileURL(page.path()));
    edge = "Microsoft Edge is not installed";
    if (!launch.program.empty()) {
      const Error started = start(win::wide(launch.program), launch.commandLine);
      if (!started) return {};
      edge = "Microsoft Edge " + launch.program + " did not start: " + started.message();
    }
  }
  // Without Edge, or when it does not start, the default browser; when that
  // fails too, the reasons of both.
  Error err = shellOpen(win::wide(page.path()), L".html", false);
  if (!err) return {};
  page.remove();
  if (edge.empty()) return err;
  return Error(edge + "; " + err.message(), err);
}

}  // namespace sizemole
