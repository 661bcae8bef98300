// Writing a whole file, Win32: a temporary file beside it that replaces it.
#include <algorithm>

#include "platform/file.h"
#include "platform/random.h"
#include "platform/win32.h"

namespace sizemole {
namespace {

using win::Handle;

// winerror.h of older mingw-w64 releases (Debian 12's) lacks it.
#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif

// Callers pass the path the user gave, so the message never shows the temporary name; the system's
// error goes along as the cause.
Error failed(const std::string& path, DWORD code) {
  const Error cause = win::windowsError(code);
  return Error("cannot write " + path + ": " + cause.message(), cause);
}

// ".NAME.sizemole-XXXXXXXX" in the same folder as `path`, so that the
// replacement stays on one volume.
std::string temporaryBeside(const std::string& path) {
  // Either separator ends the folder part; without one `dir` stays empty and the temporary name is
  // relative, just as `path` is.
  const size_t slash = path.find_last_of("\\/");
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  unsigned char bytes[4] = {};
  (void)systemRandom(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag;
  // Each byte gives two digits, high half first: 0x3F becomes "3f", so four bytes make the
  // eight-digit tag.
  for (unsigned char b : bytes) {
    tag += kHex[b >> 4];
    tag += kHex[b & 0xF];
  }
  return dir + "." + name + ".sizemole-" + tag;
}

}  // namespace

Error writeFileReplacing(const std::string& path, std::string_view data) {
  if (path.empty() || path.back() == '\\' || path.back() == '/')
    return Error("cannot write " + path + ": not a file name");
  const std::wstring target = win::wide(path);
  const DWORD attributes = ::GetFileAttributesW(target.c_str());
  // Any failure to read the attributes counts as no file there, which later selects the move
  // instead of the replacement.
  const bool replacing = attributes != INVALID_FILE_ATTRIBUTES;
  if (replacing && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return failed(path, ERROR_DIRECTORY_NOT_SUPPORTED);

  std::wstring tmp;
  Handle file;
  // CREATE_NEW refuses a name already taken; only that error draws another random tag, up to 16
  // times.
  for (int attempt = 0; !file.valid() && attempt < 16; ++attempt) {
    tmp = win::wide(temporaryBeside(path));
    file.reset(::CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() && ::GetLastError() != ERROR_FILE_EXISTS)
      return failed(path, ::GetLastError());
  }
  if (!file.valid()) return failed(path, ERROR_FILE_EXISTS);

  DWORD code = ERROR_SUCCESS;
  for (size_t done = 0; code == ERROR_SUCCESS && done < data.size();) {
    // WriteFile takes a 32-bit length, so larger data goes in pieces of at most 1 GiB: 2.5 GiB
    // takes at least three calls.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - done, 1 << 30));
    DWORD wrote = 0;
    if (!::WriteFile(file.get(), data.data() + done, chunk, &wrote, nullptr)) {
      code = ::GetLastError();
      break;
    }
    done += wrote;
  }
  if (code == ERROR_SUCCESS && !::FlushFileBuffers(file.get())) code = ::GetLastError();
  // Opened with share mode 0, the file must be closed before it can be renamed or deleted by name.
  file.reset();
  // Without MOVEFILE_REPLACE_EXISTING the move fails if a file has appeared at the target since
  // the check.
  if (code == ERROR_SUCCESS) {
    // ReplaceFileW keeps the replaced file's attributes and access rights.
    const bool ok = replacing ? ::ReplaceFileW(target.c_str(), tmp.c_str(), nullptr,
                                               REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                              : ::MoveFileExW(tmp.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    if (!ok) code = ::GetLastError();
  }
  // `code` was saved at the failing step, so the deletion cannot overwrite the error reported.
  if (code != ERROR_SUCCESS) {
    ::DeleteFileW(tmp.c_str());
    return failed(path, code);
  }
  return {};
}

}  // namespace sizemole
