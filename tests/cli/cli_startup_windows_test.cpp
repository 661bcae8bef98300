// End-to-end tests of what sizemole.exe loads: the command line none of the
// DLLs that only the desktop face needs (they are bound at first use), the
// desktop face all of them, from the system directory. The test follows
// the child as its debugger, which the system tells of every DLL loaded.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "cli/run_process.h"
#include "platform/win32.h"
#include "platform/windows_command_line.h"
#include "support/tree.h"

namespace sizemole::testing {
namespace {

using namespace std::chrono_literals;

// The DLLs of the desktop face, and what they bring along (the shell's
// window and graphics libraries): a command-line run loads none of them.
const std::set<std::string> kDesktopOnly = {
    "advapi32.dll", "bcrypt.dll", "mswsock.dll", "ole32.dll",   "shell32.dll", "shlwapi.dll",
    "user32.dll",   "ws2_32.dll", "gdi32.dll",   "combase.dll", "rpcrt4.dll",
};

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// A DLL's full path as the child loaded it: the name the load event points
// to in the child's memory, else the path of the file handle it brings
// (which, for Wine's own DLLs, is their Unix folder).
std::string loadedPath(HANDLE process, const LOAD_DLL_DEBUG_INFO& dll) {
  void* name = nullptr;
  SIZE_T n = 0;
  if (dll.lpImageName && dll.fUnicode &&
      ::ReadProcessMemory(process, dll.lpImageName, &name, sizeof name, &n) && name) {
    std::wstring text(MAX_PATH * 4, L'\0');
    if (::ReadProcessMemory(process, name, text.data(), text.size() * sizeof(wchar_t), &n) ||
        n > 0) {
      text.resize(std::min(text.size(), n / sizeof(wchar_t)));
      text.resize(std::wcslen(text.c_str()));
      if (!text.empty()) return win::narrow(text.data(), text.size());
    }
  }
  HANDLE file = dll.hFile;
  if (file == nullptr || file == INVALID_HANDLE_VALUE) return "";
  std::wstring path(32768, L'\0');
  const DWORD length = ::GetFinalPathNameByHandleW(
      file, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
  if (length == 0 || length >= path.size()) return "";
  return win::narrow(path.data(), length);
}

struct Loaded {
  std::vector<std::string> paths;  // every DLL, as loaded
  std::set<std::string> names;     // their file names, lower case
  bool ended = false;
  DWORD exitCode = 0;

  bool has(const std::string& name) const { return names.count(name) > 0; }
};

// Runs sizemole.exe with `args` as its debugger until it ends, or, when
// `until` names DLLs, until all of them are loaded (the child is then ended).
Loaded debugSizemole(const std::vector<std::string>& args,
                     const std::set<std::string>& until = {}) {
  Loaded loaded;
  std::vector<std::string> argv = {"sizemole"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring line = win::wide(win::commandLine(argv));
  const std::wstring exe = detail::sizemolePath();
  HANDLE nul =
      ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  ::SetHandleInformation(nul, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = nul;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, DEBUG_ONLY_THIS_PROCESS,
                        nullptr, nullptr, &si, &pi)) {
    ADD_FAILURE() << "cannot start " << win::narrow(exe.data(), exe.size()) << " to debug it";
    ::CloseHandle(nul);
    return loaded;
  }
  ::CloseHandle(nul);
  ::CloseHandle(pi.hThread);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!loaded.ended && std::chrono::steady_clock::now() < deadline) {
    DEBUG_EVENT event;
    if (!::WaitForDebugEvent(&event, 1000)) continue;
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case LOAD_DLL_DEBUG_EVENT: {
        const std::string path = loadedPath(pi.hProcess, event.u.LoadDll);
        if (event.u.LoadDll.hFile) ::CloseHandle(event.u.LoadDll.hFile);
        if (path.empty()) break;
        loaded.paths.push_back(path);
        const std::string name = lower(path.substr(path.find_last_of('\\') + 1));
        loaded.names.insert(name);
        if (!until.empty() &&
            std::includes(loaded.names.begin(), loaded.names.end(), until.begin(), until.end()))
          ::TerminateProcess(pi.hProcess, 0);
        break;
      }
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile) ::CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case EXCEPTION_DEBUG_EVENT:
        // The loader's first breakpoint is ours to pass; everything else is
        // the program's own to handle.
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
          status = DBG_EXCEPTION_NOT_HANDLED;
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        loaded.ended = true;
        loaded.exitCode = event.u.ExitProcess.dwExitCode;
        break;
    }
    ::ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
  if (!loaded.ended) {
    ADD_FAILURE() << "sizemole did not end";
    ::TerminateProcess(pi.hProcess, 1);
  }
  ::DebugActiveProcessStop(pi.dwProcessId);
  ::CloseHandle(pi.hProcess);
  return loaded;
}

std::string list(const Loaded& l) {
  std::string s;
  for (const std::string& p : l.paths) s += "\n  " + p;
  return s;
}

TEST(WindowsStartup, TheCommandLineLoadsNoneOfTheDesktopDlls) {
  TempTree tree;
  tree.file("a/b.bin", 1000);
  const std::vector<std::vector<std::string>> runs = {
      {"-version"},
      {"--identify"},
      {"-bogus"},
      {"-quiet", "-json", "-workers", "2", tree.root()},
      {"-html", "-dirs", "-workers", "1", tree.root()},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args.front());
    const Loaded l = debugSizemole(args);
    ASSERT_TRUE(l.ended);
    // What every program loads is seen, so the list is complete...
    EXPECT_TRUE(l.has("kernel32.dll") && l.has("msvcrt.dll")) << list(l);
    // ...and holds nothing of the desktop face.
    for (const std::string& dll : kDesktopOnly) EXPECT_FALSE(l.has(dll)) << dll << list(l);
  }
}

TEST(WindowsStartup, TheDesktopFaceLoadsItsDllsFromTheSystemDirectory) {
  // Followed until they are all there: the face loads them before it
  // serves the page.
  const std::set<std::string> desktop = {"advapi32.dll", "bcrypt.dll",  "mswsock.dll",
                                         "ole32.dll",    "shell32.dll", "shlwapi.dll",
                                         "user32.dll",   "ws2_32.dll"};
  const Loaded l = debugSizemole({}, desktop);
  std::wstring system(MAX_PATH, L'\0');
  system.resize(::GetSystemDirectoryW(system.data(), MAX_PATH));
  const std::string systemDir = lower(win::narrow(system.data(), system.size()));
  for (const std::string& dll : desktop) {
    auto it = std::find_if(l.paths.begin(), l.paths.end(), [&](const std::string& p) {
      return lower(p.substr(p.find_last_of('\\') + 1)) == dll;
    });
    ASSERT_NE(it, l.paths.end()) << dll << list(l);
    EXPECT_NE(lower(*it).find(systemDir + "\\"), std::string::npos) << *it;
  }
}

}  // namespace
}  // namespace sizemole::testing
