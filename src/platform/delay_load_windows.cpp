// The DLLs that only the desktop face needs (Winsock, the shell, COM, the
// registry, the random source, message boxes) are imported through
// delay-load import libraries (cmake/delay_imports.cmake): the command line
// never loads them, and starts as fast as a program that imports only
// kernel32 and msvcrt. The first call into one of them goes through the
// runtime's delay-load helper, which asks the hook below for the DLL first.
//
// The hook loads each from the system directory and nowhere else: a
// program's own folder (Downloads, say) or the current directory must not
// be able to supply ws2_32.dll or bcrypt.dll. The desktop face loads them
// all up front (loadDesktopLibraries), so that a missing one is an error
// with a message rather than a failure in the middle of a call.
// clang-format off
#include "platform/win32.h"
#include <delayimp.h>
// clang-format on

#include <string>
#include <string_view>

#include "platform/system.h"

// The build defines SIZEMOLE_DESKTOP_DLLS: the delay-loaded DLLs' names,
// without ".dll", separated by blanks.

namespace sizemole {

namespace win {

HMODULE systemLibrary(const std::wstring& name) {
  // The DLL and what it imports in turn, from the system directory alone.
  HMODULE module = ::LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module != nullptr || ::GetLastError() != ERROR_INVALID_PARAMETER) return module;
  // Windows 7 without update KB2533623 lacks that flag: the full path,
  // whose own imports are then looked for beside it first.
  std::wstring path(MAX_PATH, L'\0');
  const UINT n = ::GetSystemDirectoryW(path.data(), static_cast<UINT>(path.size()));
  if (n == 0 || n >= path.size()) return nullptr;
  path.resize(n);
  return ::LoadLibraryExW((path + L"\\" + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace win

Error loadDesktopLibraries() {
  const std::string_view names = SIZEMOLE_DESKTOP_DLLS;
  size_t at = 0;
  while (at < names.size()) {
    size_t end = names.find(' ', at);
    if (end == std::string_view::npos) end = names.size();
    const std::string dll = std::string(names.substr(at, end - at)) + ".dll";
    at = end + 1;
    if (dll.size() == 4) continue;
    if (win::systemLibrary(win::wide(dll)) == nullptr) {
      Error cause = win::windowsError(::GetLastError());
      return Error("cannot load " + dll + " from the system folder: " + cause.message(), cause);
    }
  }
  return {};
}

}  // namespace sizemole

namespace {

FARPROC WINAPI loadFromSystemDirectory(unsigned note, PDelayLoadInfo info) {
  if (note != dliNotePreLoadLibrary) return nullptr;
  HMODULE module = sizemole::win::systemLibrary(sizemole::win::wide(info->szDll));
  // Given nothing, the helper would search the usual places itself. Given
  // the program's own module instead, it finds no such function there and
  // fails the call as for a DLL that cannot be loaded.
  if (module == nullptr) module = ::GetModuleHandleW(nullptr);
  return reinterpret_cast<FARPROC>(module);
}

}  // namespace

// Read by the runtime's delay-load helper.
extern "C" {
PfnDliHook __pfnDliNotifyHook2 = loadFromSystemDirectory;
}
