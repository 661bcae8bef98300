// Windows paths as the program handles them: UTF-8 inside and UTF-16 at the
// system, cleaned lexically, and in the \\?\ form at every system call.
//
// Pure functions, built on every platform so that their tests run
// everywhere.
#pragma once

#include <string>
#include <string_view>

namespace sizemole::win {

// UTF-16 to UTF-8, replacing `out`. A lone surrogate, which Windows allows in
// a file name, becomes its own three-byte form (as in WTF-8), so that the
// name converts back to the same UTF-16 and can be opened again.
void utf16ToUtf8(const char16_t* text, size_t length, std::string& out);
std::string utf16ToUtf8(std::u16string_view text);

// UTF-8 (and the three-byte forms of lone surrogates) to UTF-16. A byte that
// begins no valid sequence becomes U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);

// Lexical cleaning of an absolute path: "/" becomes "\", doubled separators
// collapse, "." elements go, ".." removes the element before it (never the
// volume), and no separator ends the path except after the volume: "C:\",
// "\\server\share\". The volume is a drive ("C:"), a share ("\\server\share")
// or a device path ("\\?\C:", "\\?\UNC\server\share", "\\.\name"); a share
// keeps its two leading separators.
std::string cleanWindowsPath(std::string_view path);

// The form of a clean absolute path that the system takes literally and at
// any length: "\\?\C:\x" for "C:\x", "\\?\UNC\server\share\x" for
// "\\server\share\x"; a device path stays as it is, and so does anything
// that is not absolute.
std::u16string extendedPath(std::string_view path);

}  // namespace sizemole::win
