// How a Windows directory listing describes an entry, read by pure functions.
#include "platform/windows_entry.h"

namespace sizemole::win {
namespace {

// Classifies a directory entry by its attribute bits and reparse tag, and converts its time and
// identity. The surrogate test goes through effectiveTag, which turns the tag of an entry that is
// no reparse point into 0. The symbolic-link tag carries the surrogate bit itself, so isLink and
// markedAsDirectory are never both true.
uint32_t effectiveTag(uint32_t attributes, uint32_t tag) {
  return (attributes & kAttrReparsePoint) ? tag : 0;
}

bool nameSurrogate(uint32_t attributes, uint32_t tag) {
  return (effectiveTag(attributes, tag) & kTagNameSurrogate) != 0;
}

}  // namespace

bool isHidden(uint32_t attributes) { return (attributes & (kAttrHidden | kAttrSystem)) != 0; }

bool markedAsDirectory(uint32_t attributes, uint32_t tag) {
  return (attributes & kAttrDirectory) && !nameSurrogate(attributes, tag);
}

bool typedAsSymlink(uint32_t attributes, uint32_t tag) {
  return (attributes & kAttrReparsePoint) && tag == kTagSymlink;
}

bool isLink(uint32_t attributes, uint32_t tag) {
  // On a file, a surrogate tag other than the symbolic-link one makes no link.
  return typedAsSymlink(attributes, tag) ||
         ((attributes & kAttrDirectory) && nameSurrogate(attributes, tag));
}

FileTime fileTimeFromTicks(int64_t ticks) {
  // 1601-01-01 to 1970-01-01: 369 years with 89 leap days.
  constexpr int64_t kUnixEpochTicks = 116444736000000000;
  constexpr int64_t kTicksPerSecond = 10000000;
  // Split before subtracting so that no tick count can overflow.
  int64_t sec = ticks / kTicksPerSecond - kUnixEpochTicks / kTicksPerSecond;
  int64_t rest = ticks % kTicksPerSecond;
  // Division truncates toward zero: -1 tick leaves rest -1, which becomes 9999999 in the second
  // before.
  if (rest < 0) {
    rest += kTicksPerSecond;
    sec -= 1;
  }
  return FileTime::fromUnix(sec, static_cast<int32_t>(rest * 100));
}

// The colons keep 1, 23 apart from 12, 3.
std::string directoryKey(uint32_t volumeSerial, uint32_t indexHigh, uint32_t indexLow) {
  std::string key = std::to_string(volumeSerial);
  key += ':';
  key += std::to_string(indexHigh);
  key += ':';
  key += std::to_string(indexLow);
  return key;
}

}  // namespace sizemole::win
