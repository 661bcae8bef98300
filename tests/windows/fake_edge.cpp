// Stands in for msedge.exe in the tests of the desktop face on Windows: it
// writes the command line it was started with (UTF-8) to the file that
// SIZEMOLE_FAKE_EDGE_RECORD names, and ends.
#include <cwchar>
#include <string>

#include "platform/win32.h"

int main() {
  wchar_t target[32768];
  const DWORD n = ::GetEnvironmentVariableW(L"SIZEMOLE_FAKE_EDGE_RECORD", target, 32768);
  if (n == 0 || n >= 32768) return 2;
  const wchar_t* line = ::GetCommandLineW();
  const std::string text = sizemole::win::narrow(line, std::wcslen(line));
  // Written to a name of its own, then moved in place: a reader never sees
  // half of it.
  const std::wstring partial = std::wstring(target) + L".partial";
  HANDLE h = ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  const BOOL ok = ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(h);
  if (!ok || !::MoveFileExW(partial.c_str(), target, MOVEFILE_REPLACE_EXISTING)) return 1;
  return 0;
}
