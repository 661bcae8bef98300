// How a Windows directory listing describes an entry: attribute bits, reparse
// tags, file times and directory identities, read by pure functions.
//
// Built on every platform, so that the rules are tested everywhere, also
// where no Windows file system exists to show them (junctions, cloud
// placeholders).
#pragma once

#include <cstdint>
#include <string>

#include "util/file_time.h"

namespace sizemole::win {

inline constexpr uint32_t kAttrHidden = 0x2;          // FILE_ATTRIBUTE_HIDDEN
inline constexpr uint32_t kAttrSystem = 0x4;          // FILE_ATTRIBUTE_SYSTEM
inline constexpr uint32_t kAttrDirectory = 0x10;      // FILE_ATTRIBUTE_DIRECTORY
inline constexpr uint32_t kAttrReparsePoint = 0x400;  // FILE_ATTRIBUTE_REPARSE_POINT
inline constexpr uint32_t kTagSymlink = 0xA000000C;   // IO_REPARSE_TAG_SYMLINK
inline constexpr uint32_t kTagNameSurrogate = 0x20000000;

// In every function below, `tag` counts only when the reparse-point
// attribute is set: a listing reports a reparse tag in a field that means
// something else for other entries.

// Hidden or system.
bool isHidden(uint32_t attributes);
// The directory attribute, unless the entry is a name-surrogate reparse
// point (a junction or a symbolic link to a directory).
bool markedAsDirectory(uint32_t attributes, uint32_t tag);
// A reparse point with the symbolic-link tag.
bool typedAsSymlink(uint32_t attributes, uint32_t tag);
// A symbolic link (to a file or a directory), or a name-surrogate reparse
// point on a directory (a junction and the like). A reparse point without
// the name-surrogate bit (a cloud placeholder, a deduplicated file) is an
// ordinary entry.
bool isLink(uint32_t attributes, uint32_t tag);

// A file time of the system (100-nanosecond intervals since 1601-01-01 UTC)
// as a FileTime, exactly.
FileTime fileTimeFromTicks(int64_t ticks);

// The identity of a directory: volume serial number, high and low halves of
// the file index, each unsigned and decimal, joined by colons.
std::string directoryKey(uint32_t volumeSerial, uint32_t indexHigh, uint32_t indexLow);

}  // namespace sizemole::win
