// Real directory trees in a temporary directory, for tests: the Windows side.
#include <stdexcept>
#include <string>

#include "platform/win32.h"
#include "platform/windows_path.h"
#include "support/tree.h"

namespace sizemole::testing {

namespace {

// Builds real directories and files below a temporary root through the Win32 API and removes them
// again at the end. The constructor claims a fresh root and keeps it in root_; path() turns a
// relative name into a full one below it, and sys() gives that the wide form the system calls
// take. A call that must succeed goes through check(), which throws with the thread's last error
// code, while removal ignores failures and carries on. The operations left to POSIX throw
// std::logic_error.
void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": error " + std::to_string(::GetLastError()));
}

std::wstring sys(const std::string& path) { return win::systemPath(path); }

// Makes a directory and the missing ones above it.
void mkdirs(const std::string& path) {
  if (::CreateDirectoryW(sys(path).c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS)
    return;
  const size_t sep = path.rfind('\\');
  // Only a missing parent is worth climbing for; any other error throws. The limit on sep ends the
  // climb at a drive: in C:\a the last separator is at index 2, so C: itself is never tried.
  check(::GetLastError() == ERROR_PATH_NOT_FOUND && sep != std::string::npos && sep > 2,
        "mkdir " + path);
  mkdirs(path.substr(0, sep));
  check(::CreateDirectoryW(sys(path).c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS,
        "mkdir " + path);
}

// Removes a directory and everything below it; read-only and hidden
// attributes do not stop it.
void removeAll(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = fd.cFileName;
      // Following "." would list the same directory again without end, and ".." would climb out of
      // the tree.
      if (name == L"." || name == L"..") continue;
      const std::wstring p = dir + L"\\" + name;
      ::SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
      // A directory that is a reparse point, such as a junction, is removed as an entry and not
      // entered, so what it points to keeps its contents.
      if ((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
          !(fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        removeAll(p);
      } else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        ::RemoveDirectoryW(p.c_str());
      } else {
        ::DeleteFileW(p.c_str());
      }
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
  }
  ::RemoveDirectoryW(dir.c_str());
}

}  // namespace

// Windows keeps no file system in memory for the asking.
std::string memoryTempBase() { return ""; }

TempTree::TempTree(const std::string& base) {
  std::wstring tmp(MAX_PATH + 1, L'\0');
  if (base.empty()) {
    // Cuts the buffer to the length returned. A failure returns 0 and leaves tmp empty, which the
    // check below reports.
    tmp.resize(::GetTempPathW(static_cast<DWORD>(tmp.size()), tmp.data()));
  } else {
    tmp = win::wide(base);
  }
  check(!tmp.empty(), "GetTempPath");
  // The long form, so that the tree's paths read as a listing writes them.
  std::wstring full(32768, L'\0');
  DWORD n = ::GetLongPathNameW(tmp.c_str(), full.data(), static_cast<DWORD>(full.size()));
  // 0 means failure and a value beyond the buffer means it was too small; in both cases the path
  // stays as it was.
  if (n > 0 && n < full.size()) tmp.assign(full.data(), n);
  // Shared by all trees of the process, so two made within the same clock tick still get different
  // names.
  static unsigned counter = 0;
  for (unsigned attempt = 0;; ++attempt) {
    const std::string name = "sizemole-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                             std::to_string(::GetTickCount64() % 100000) + "-" +
                             std::to_string(counter++);
    const std::string candidate =
        win::cleanWindowsPath(win::narrow(tmp.data(), tmp.size()) + "\\" + name);
    if (::CreateDirectoryW(sys(candidate).c_str(), nullptr)) {
      root_ = candidate;
      return;
    }
    // Only a name already taken leads to another try. Attempts 0 to 99 may collide and go on; a
    // collision on attempt 100 throws.
    check(::GetLastError() == ERROR_ALREADY_EXISTS && attempt < 100, "mkdir " + candidate);
  }
}

TempTree::~TempTree() { removeAll(sys(root_)); }

std::string TempTree::path(const std::string& rel) const {
  if (rel.empty()) return root_;
  std::string p = root_ + "\\" + rel;
  // Starts after the root, so only the relative part is rewritten: "a/b" ends in \a\b.
  for (size_t i = root_.size(); i < p.size(); ++i)
    if (p[i] == '/') p[i] = '\\';
  return p;
}

void TempTree::dir(const std::string& rel) { mkdirs(path(rel)); }

void TempTree::file(const std::string& rel, int64_t size, int64_t mtimeSec, long mtimeNsec) {
  const std::string p = path(rel);
  auto create = [&] {
    return ::CreateFileW(sys(p).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  win::Handle h(create());
  // The parents are made only once the first attempt shows that one is missing.
  if (!h.valid() && ::GetLastError() == ERROR_PATH_NOT_FOUND) {
    mkdirs(p.substr(0, p.rfind('\\')));
    h.reset(create());
  }
  check(h.valid(), "create " + p);
  LARGE_INTEGER end;
  end.QuadPart = size;
  // Moving the pointer and ending the file there sets its size, up or down, without writing any
  // data.
  check(::SetFilePointerEx(h.get(), end, nullptr, FILE_BEGIN) && ::SetEndOfFile(h.get()),
        "size " + p);
  if (mtimeSec >= 0) {
    // FILETIME counts steps of 100 ns from 1601, so the Unix time is shifted first. 0 s and 250 ns
    // give 116444736000000002; the last 50 ns are lost.
    const uint64_t ticks = static_cast<uint64_t>(mtimeSec + 11644473600) * 10000000 +
                           static_cast<uint64_t>(mtimeNsec / 100);
    FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    check(::SetFileTime(h.get(), nullptr, nullptr, &ft), "time " + p);
  }
}

void TempTree::symlink(const std::string& rel, const std::string&) {
  throw std::logic_error("symbolic links are not made on Windows in tests: " + rel);
}

void TempTree::chmod(const std::string& rel, unsigned) {
  throw std::logic_error("permissions are not changed on Windows in tests: " + rel);
}

std::string TempTree::chain(const std::string& rel, int, const std::string&,
                            const std::function<void(int, int)>&) {
  throw std::logic_error("directory chains are made on POSIX systems only: " + rel);
}

void TempTree::setAttributes(const std::string& rel, uint32_t attributes) {
  check(::SetFileAttributesW(sys(path(rel)).c_str(), attributes), "attributes " + rel);
}

}  // namespace sizemole::testing
