// Helpers shared by the Win32 implementations of the platform seam.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/windows_path.h"
#include "util/error.h"

namespace sizemole::win {

// The system's text for an error code, first letter lower-cased and without
// the closing full stop: "access is denied".
Error windowsError(DWORD code);

// UTF-8 to the system's wide text.
inline std::wstring wide(std::string_view text) {
  std::u16string u = utf8ToUtf16(text);
  return std::wstring(u.begin(), u.end());
}

// The system's wide text to UTF-8.
inline std::string narrow(const wchar_t* text, size_t length) {
  std::string out;
  utf16ToUtf8(reinterpret_cast<const char16_t*>(text), length, out);
  return out;
}

// The \\?\ form of a clean absolute path, as the system takes it.
inline std::wstring systemPath(std::string_view path) {
  std::u16string u = extendedPath(path);
  return std::wstring(u.begin(), u.end());
}

// The DLL `name` ("ws2_32.dll") loaded from the system directory only,
// never from the program's folder, the current directory or PATH; null
// with the thread's last error set when it cannot be.
HMODULE systemLibrary(const std::wstring& name);

// Closes a handle when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }
  void reset(HANDLE h = INVALID_HANDLE_VALUE) {
    if (valid()) ::CloseHandle(h_);
    h_ = h;
  }
  // Gives the handle up without closing it.
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  HANDLE h_;
};

}  // namespace sizemole::win
