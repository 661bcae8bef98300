// Tests of the Windows listing rules: attribute bits and reparse tags, file
// times, directory identities. Pure functions, tested on every platform.
#include "platform/windows_entry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace sizemole::win {
namespace {

// The archive bit gives an entry some attribute to carry; the rules tested here take no notice of
// it.
constexpr uint32_t kArchive = 0x20;
constexpr uint32_t kTagMountPoint = 0xA0000003;  // a junction
constexpr uint32_t kTagCloud = 0x9000001A;       // a cloud-storage placeholder
constexpr uint32_t kTagDedup = 0x80000013;       // a deduplicated file
constexpr uint32_t kTagLxSymlink = 0xA000001D;   // a name surrogate that is no symlink tag
constexpr uint32_t kTagAppExecLink = 0x8000001B;

// One listed entry and the four answers expected for it. markedDir and link are never both true in
// a row, and for an ordinary file both are false.
struct EntryCase {
  const char* what;
  uint32_t attributes;
  uint32_t tag;
  bool hidden, markedDir, typedSymlink, link;
};

// A tag counts only when the reparse-point bit is set. A junction (D | R with kTagMountPoint) is
// therefore a link and not a directory to enter, while the same tag value without R leaves an
// ordinary directory. A name surrogate on a file is a link only if its tag is kTagSymlink.
TEST(WindowsEntry, ClassesOfListedEntries) {
  const uint32_t D = kAttrDirectory, R = kAttrReparsePoint, H = kAttrHidden, S = kAttrSystem;
  const EntryCase cases[] = {
      {"ordinary file", kArchive, 0, false, false, false, false},
      {"ordinary directory", D, 0, false, true, false, false},
      {"hidden file", kArchive | H, 0, true, false, false, false},
      {"system directory", D | S, 0, true, true, false, false},
      {"hidden system file", H | S, 0, true, false, false, false},
      {"symbolic link to a file", kArchive | R, kTagSymlink, false, false, true, true},
      {"symbolic link to a directory", D | R, kTagSymlink, false, false, true, true},
      {"hidden symbolic link", D | R | H, kTagSymlink, true, false, true, true},
      {"junction", D | R, kTagMountPoint, false, false, false, true},
      {"hidden system junction", D | R | H | S, kTagMountPoint, true, false, false, true},
      {"cloud placeholder directory", D | R, kTagCloud, false, true, false, false},
      {"cloud placeholder file", kArchive | R, kTagCloud, false, false, false, false},
      {"deduplicated file", kArchive | R, kTagDedup, false, false, false, false},
      {"name surrogate on a file, no symlink tag", kArchive | R, kTagLxSymlink, false, false, false,
       false},
      {"name surrogate on a directory, no symlink tag", D | R, kTagLxSymlink, false, false, false,
       true},
      {"app execution alias", kArchive | R, kTagAppExecLink, false, false, false, false},
      // Without the reparse-point attribute the field holds no tag.
      {"directory with a tag-like field", D, kTagMountPoint, false, true, false, false},
      {"file with the symlink value in the field", kArchive, kTagSymlink, false, false, false,
       false},
  };
  // The trace puts the case's name into every failure, since all rows share the same four checks.
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(isHidden(c.attributes), c.hidden);
    EXPECT_EQ(markedAsDirectory(c.attributes, c.tag), c.markedDir);
    EXPECT_EQ(typedAsSymlink(c.attributes, c.tag), c.typedSymlink);
    EXPECT_EQ(isLink(c.attributes, c.tag), c.link);
  }
}

// Works out the expected answers from the rules themselves for 16 attribute sets times 9 tags, so
// it also reaches pairs the table of named cases leaves out.
TEST(WindowsEntry, EveryCombinationOfTheBitsKeepsTheRules) {
  // The list includes the extremes: no tag, the name-surrogate bit alone, and all bits set. The
  // last two carry the surrogate bit without equalling kTagSymlink.
  const uint32_t tags[] = {0,         kTagSymlink,   kTagMountPoint,  kTagCloud,
                           kTagDedup, kTagLxSymlink, kTagAppExecLink, kTagNameSurrogate,
                           0xFFFFFFFF};
  const uint32_t bits[] = {kAttrHidden, kAttrSystem, kAttrDirectory, kAttrReparsePoint};
  // Bit b of combo switches on bits[b]. For example, combo 12 (binary 1100) gives a directory with
  // a reparse point, and 13 adds hidden to it.
  for (uint32_t combo = 0; combo < 16; ++combo) {
    uint32_t attrs = kArchive;
    for (int b = 0; b < 4; ++b)
      if (combo & (1u << b)) attrs |= bits[b];
    const bool dir = attrs & kAttrDirectory;
    const bool reparse = attrs & kAttrReparsePoint;
    for (uint32_t tag : tags) {
      SCOPED_TRACE("attributes " + std::to_string(attrs) + ", tag " + std::to_string(tag));
      // The symlink test compares the whole tag, the surrogate test a single bit; both need the
      // reparse attribute first.
      const bool surrogate = reparse && (tag & kTagNameSurrogate);
      const bool symlink = reparse && tag == kTagSymlink;
      EXPECT_EQ(isHidden(attrs), (attrs & (kAttrHidden | kAttrSystem)) != 0);
      EXPECT_EQ(markedAsDirectory(attrs, tag), dir && !surrogate);
      EXPECT_EQ(typedAsSymlink(attrs, tag), symlink);
      EXPECT_EQ(isLink(attrs, tag), symlink || (dir && surrogate));
      // An entry is never both a directory to enter and a link.
      EXPECT_FALSE(markedAsDirectory(attrs, tag) && isLink(attrs, tag));
      // Hidden and system bits change no class but hidden.
      EXPECT_EQ(isLink(attrs, tag), isLink(attrs & ~(kAttrHidden | kAttrSystem), tag));
    }
  }
}

// Ticks are 100 ns steps since 1601. Seconds round down so that the nanoseconds never go negative:
// one tick before 1970 is second -1 plus 9999999 ticks, or 999999900 ns.
TEST(WindowsEntry, FileTimesConvertExactly) {
  struct Case {
    int64_t ticks;
    int64_t sec;
    int32_t nsec;
  } cases[] = {
      {116444736000000000, 0, 0},                   // 1970-01-01T00:00:00Z
      {116444736000000001, 0, 100},                 // one tick later
      {116444735999999999, -1, 999999900},          // one tick before
      {0, -11644473600, 0},                         // 1601-01-01T00:00:00Z
      {133444736002500000, 1700000000, 250000000},  // 2023-11-14T22:13:20.25Z
      {133444736001234567, 1700000000, 123456700},  // 100 ns is the finest step
      {INT64_MAX, 910692730085, 477580700},         // 30828-09-14T02:48:05.4775807Z
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fileTimeFromTicks(c.ticks), FileTime::fromUnix(c.sec, c.nsec)) << c.ticks;
  }
}

// The numbers stay separate, joined by colons. 2914581237 and 0xFFFFFFFF lie above the signed
// 32-bit range and would print as negative if treated as signed.
TEST(WindowsEntry, DirectoryKeysAreUnsignedDecimals) {
  EXPECT_EQ(directoryKey(2914581237u, 65536, 4187), "2914581237:65536:4187");
  EXPECT_EQ(directoryKey(0xFFFFFFFFu, 0xFFFFFFFFu, 0), "4294967295:4294967295:0");
  EXPECT_EQ(directoryKey(0, 0, 1), "0:0:1");
  // High and low halves of the index are not interchangeable.
  EXPECT_NE(directoryKey(7, 1, 2), directoryKey(7, 2, 1));
}

}  // namespace
}  // namespace sizemole::win
