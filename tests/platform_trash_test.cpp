// Tests of the trash rules that need no system call: the home trash's
// place, percent-encoding, the .trashinfo text, names in files/, which
// trash directories to try, the recorded path and the mount table.
#include <gtest/gtest.h>

#include "platform/trash.h"

namespace sizemole {
namespace {

TEST(TrashRules, HomeTrashFromXdgDataHomeOrHome) {
  struct Case {
    const char *xdg, *home, *want;
  };
  // A trailing slash must not double the separator: "/data/me/" gives "/data/me/Trash" and "/"
  // gives "/Trash". With no absolute path in either value the result is empty, not a path relative
  // to the current directory.
  const Case cases[] = {
      {"/data/me", "/home/me", "/data/me/Trash"},
      {"/data/me/", "/home/me", "/data/me/Trash"},
      {"", "/home/me", "/home/me/.local/share/Trash"},
      {"relative/data", "/home/me/", "/home/me/.local/share/Trash"},  // not absolute: ignored
      {"", "/", "/.local/share/Trash"},
      {"/", "/home/me", "/Trash"},
      {"", "", ""},
      {"", "home/me", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(homeTrashDir(c.xdg, c.home), c.want) << c.xdg << " | " << c.home;
}

TEST(TrashRules, PathsArePercentEncodedByteForByte) {
  struct Case {
    // std::string and not const char*, so that the case built with length 6 keeps its zero byte
    // and the "x" after it.
    std::string in, want;
  };
  // Slashes, letters, digits and "-", "_", ".", "~" stay; the other bytes here become "%" and two
  // upper-case hex digits, whether or not they form valid UTF-8.
  const Case cases[] = {
      {"/home/me/plain-file_1.2~", "/home/me/plain-file_1.2~"},
      {"/a b/c%d", "/a%20b/c%25d"},
      {"/new\nline", "/new%0Aline"},
      {"/bad\xff\xfe", "/bad%FF%FE"},
      {"/caf\xc3\xa9", "/caf%C3%A9"},  // UTF-8 goes byte by byte too
      {"/#?&=+;:@[]!'()*,$\\\"", "/%23%3F%26%3D%2B%3B%3A%40%5B%5D%21%27%28%29%2A%2C%24%5C%22"},
      {"rel/x", "rel/x"},
      {std::string("/nul\0x", 6), "/nul%00x"},
  };
  for (const Case& c : cases) EXPECT_EQ(percentEncodePath(c.in), c.want) << c.in;
}

TEST(TrashRules, TrashInfoText) {
  EXPECT_EQ(trashInfoText("/home/me/a b.txt", {2004, 8, 31, 22, 32, 8}),
            "[Trash Info]\nPath=/home/me/a%20b.txt\nDeletionDate=2004-08-31T22:32:08\n");
  // A lone 0xE9 byte is not valid UTF-8 and still comes through as "%E9". One-digit date fields
  // are padded to two.
  EXPECT_EQ(trashInfoText("docs/r\xe9sum\xe9%.pdf", {2026, 1, 2, 3, 4, 5}),
            "[Trash Info]\nPath=docs/r%E9sum%E9%25.pdf\nDeletionDate=2026-01-02T03:04:05\n");
}

TEST(TrashRules, EntryNamesNumberTheNextAttemptsAndFitTheNameLimit) {
  struct Case {
    std::string name;
    unsigned attempt;
    size_t max;
    std::string want;
  };
  const std::string a245(245, 'a');
  // The number goes before the last extension only. A dot that begins or ends the name starts no
  // extension, so there the number is appended.
  const Case cases[] = {
      {"clip.mkv", 1, 255, "clip.mkv"},
      {"clip.mkv", 2, 255, "clip.2.mkv"},
      {"clip.mkv", 17, 255, "clip.17.mkv"},
      {"archive.tar.gz", 3, 255, "archive.tar.3.gz"},
      {".bashrc", 2, 255, ".bashrc.2"},
      {"trailing.", 2, 255, "trailing..2"},
      {"noext", 2, 255, "noext.2"},
      // Names with ".trashinfo" beyond 255 bytes are cut, the number and
      // the extension kept.
      {a245 + ".iso", 1, 255, std::string(241, 'a') + ".iso"},
      {a245 + ".iso", 2, 255, std::string(239, 'a') + ".2.iso"},
      // Cut before a whole UTF-8 character: "é" is two bytes.
      {"\xc3\xa9\xc3\xa9\xc3\xa9", 1, 15, "\xc3\xa9\xc3\xa9"},
      {"ab\xc3\xa9", 1, 13, "ab"},
      // An extension too long to keep goes.
      {"x." + std::string(250, 'e'), 2, 255, ("x." + std::string(250, 'e')).substr(0, 243) + ".2"},
  };
  for (const Case& c : cases) {
    const std::string got = trashEntryName(c.name, c.attempt, c.max);
    EXPECT_EQ(got, c.want) << c.name << " #" << c.attempt;
    // The 10 bytes are those of ".trashinfo", so a limit of 255 leaves 245 for the entry: 241 +
    // ".iso", or 239 + ".2.iso". A limit of 15 leaves 5, and as a third "é" would be split, 4 are
    // used.
    EXPECT_LE(got.size() + 10, c.max) << c.name << " #" << c.attempt;
  }
}

TEST(TrashRules, CandidatesInTheOrderToTry) {
  using S = SharedTrash;
  struct Case {
    bool home;
    const char* topdir;
    S shared;
    std::vector<std::string> dirs;
  };
  // The shared directory comes first, and only when it is Usable; each other state leaves just the
  // user's own ".Trash-1000". An empty top directory gives no candidate.
  const Case cases[] = {
      {true, "/mnt/usb", S::Usable, {"/home/me/.local/share/Trash"}},
      {false, "/mnt/usb", S::Absent, {"/mnt/usb/.Trash-1000"}},
      {false, "/mnt/usb", S::Usable, {"/mnt/usb/.Trash/1000", "/mnt/usb/.Trash-1000"}},
      {false, "/mnt/usb", S::Link, {"/mnt/usb/.Trash-1000"}},
      {false, "/mnt/usb", S::NotSticky, {"/mnt/usb/.Trash-1000"}},
      {false, "/mnt/usb", S::NotDirectory, {"/mnt/usb/.Trash-1000"}},
      {false, "/", S::Absent, {"/.Trash-1000"}},
      {false, "", S::Absent, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> dirs;
    for (const TrashCandidate& t :
         trashCandidates(c.home, "/home/me/.local/share/Trash", c.topdir, c.shared, 1000)) {
      dirs.push_back(t.dir);
      // The home trash carries an empty top directory, which trashInfoPath answers with the
      // absolute path.
      EXPECT_EQ(t.topdir, c.home ? "" : c.topdir);
      EXPECT_EQ(t.shared, t.dir.find("/.Trash/") != std::string::npos);
    }
    EXPECT_EQ(dirs, c.dirs) << c.topdir << " " << static_cast<int>(c.shared);
  }
  // Without a home trash there is nothing to fall back on, even with a top directory given.
  EXPECT_TRUE(trashCandidates(true, "", "/", SharedTrash::Absent, 0).empty());
}

TEST(TrashRules, RecordedPathIsAbsoluteForHomeElseRelativeToTheTopDirectory) {
  EXPECT_EQ(trashInfoPath("/home/me/a.txt", ""), "/home/me/a.txt");
  EXPECT_EQ(trashInfoPath("/mnt/usb/dir/a.txt", "/mnt/usb"), "dir/a.txt");
  EXPECT_EQ(trashInfoPath("/a.txt", "/"), "a.txt");
  // A prefix counts only up to a separator: "/mnt/usbother" is not below "/mnt/usb", so the path
  // stays absolute.
  EXPECT_EQ(trashInfoPath("/mnt/usbother/a.txt", "/mnt/usb"), "/mnt/usbother/a.txt");
}

TEST(TrashRules, MountPointsFromMountinfo) {
  // The fifth field is the mount point; the fourth, "/sub" in the last line, must not be taken for
  // it. Octal escapes are decoded (\040 is a space, \134 a backslash), the blank line is passed
  // over, and the last line needs no newline.
  const std::string text =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "30 22 0:26 / /mnt/my\\040disk rw - vfat /dev/sdb1 rw\n"
      "31 22 0:27 / /mnt/tab\\011and\\012line\\134 rw - tmpfs none rw\n"
      "\n"
      "32 22 0:28 /sub /srv/bind rw - ext4 /dev/sda1 rw";
  EXPECT_EQ(mountPointsOf(text),
            (std::vector<std::string>{"/", "/mnt/my disk", "/mnt/tab\tand\nline\\", "/srv/bind"}));
  EXPECT_TRUE(mountPointsOf("").empty());
}

}  // namespace
}  // namespace sizemole
