// Moving reported files to the user's trash: the freedesktop.org Trash on
// Linux (trash_posix.cpp), the Recycle Bin on Windows (trash_windows.cpp).
//
// A file is moved only while it is still the very file a search reported,
// and only by one rename within its own file system into a trash it can be
// restored from: never copied, never deleted. Where that cannot be had the
// file is left alone and the outcome says why.
//
// The rules that need no system call (which trash directory, the .trashinfo
// text, percent-encoding, the name in files/) are pure functions below,
// tested on their own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/result.h"

namespace sizemole {

// One file to move, with what the search saw of it.
struct TrashFile {
  std::string path;       // absolute, as the search reported it
  FileIdentity identity;  // device, file id and length
  FileTime modTime;
};

// What became of one file.
struct TrashOutcome {
  enum class Status {
    Moved,    // in the trash, restorable
    Changed,  // no longer the file the search saw: left alone
    NoTrash,  // no trash to be had on its file system: left alone
    Failed,   // the move itself failed: left alone
  };
  Status status = Status::Failed;
  std::string reason;  // unless Moved: why, in the user's terms
  bool moved() const { return status == Status::Moved; }
};

// The reason given for a file that is no longer what the search saw.
inline constexpr std::string_view kChangedSinceSearch = "changed since the search";

class Trash {
 public:
  virtual ~Trash() = default;
  // What the user knows the place as: "Trash", or "Recycle Bin" on Windows.
  virtual std::string placeName() const = 0;
  // Moves each file, in order, one outcome per file. Just before a file is
  // moved it is checked without following a link at its end: still a
  // regular file with the identity, length and modification time the search
  // saw, else it is left alone (Changed). Safe to call from any thread; the
  // calls of one process take turns.
  virtual std::vector<TrashOutcome> moveToTrash(const std::vector<TrashFile>& files) = 0;
};

// The trash of the user running the program.
Trash& systemTrash();

// --- The freedesktop.org Trash specification 1.0, as pure functions ---

// The user's home trash: $XDG_DATA_HOME/Trash, or $HOME/.local/share/Trash
// when XDG_DATA_HOME is unset, empty or not absolute. Empty when neither
// gives an absolute directory.
std::string homeTrashDir(std::string_view xdgDataHome, std::string_view home);

// The value of a .trashinfo "Path" key: each byte other than ASCII letters,
// digits, "-", ".", "_", "~" and "/" written as %XX (upper-case hex), so
// that blanks, "%", line feeds and bytes that are not UTF-8 survive.
std::string percentEncodePath(std::string_view path);

// A local time of day, as the .trashinfo "DeletionDate" wants it.
struct LocalDateTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// The whole text of a .trashinfo file for the original path `path` (already
// in the form the trash wants: absolute for the home trash, relative to the
// top directory for the others), deleted at `when` (local time):
//   [Trash Info]
//   Path=<percent-encoded path>
//   DeletionDate=YYYY-MM-DDThh:mm:ss
std::string trashInfoText(std::string_view path, const LocalDateTime& when);

// The name a file takes in files/ (and, with ".trashinfo" added, in info/):
// its own name on the first attempt (1), then "name.2", "name.3", ... (the
// number before the last extension: "clip.2.mkv"). Cut short, at a whole
// UTF-8 character where the name is UTF-8, so that the name with
// ".trashinfo" fits `maxName` bytes (the file system's limit, 255).
std::string trashEntryName(std::string_view name, unsigned attempt, size_t maxName = 255);

// How $topdir/.Trash was found when a file is to be trashed on a file system
// other than the home trash's.
enum class SharedTrash {
  Absent,        // no such entry
  Usable,        // a directory, not a link, with the sticky bit
  Link,          // a symbolic link: never used
  NotDirectory,  // something else: never used
  NotSticky,     // a directory without the sticky bit: never used
};

// Where a file's trash may be, in the order to try: for a file on the home
// trash's file system the home trash alone; else $topdir/.Trash/$uid when
// .Trash is usable, then $topdir/.Trash-$uid. `topdir` is the top directory
// (mount point) of the file's file system.
struct TrashCandidate {
  std::string dir;      // the trash directory (holds files/ and info/)
  std::string topdir;   // empty for the home trash: Path is then absolute
  bool shared = false;  // $topdir/.Trash/$uid: its parent was checked
};
std::vector<TrashCandidate> trashCandidates(bool onHomeFileSystem, std::string_view homeTrash,
                                            std::string_view topdir, SharedTrash shared,
                                            uint32_t uid);

// The "Path" a trash entry records for the file at the absolute path
// `realPath`: the path itself for the home trash (empty `topdir`), else the
// path relative to `topdir` when it lies below it (the absolute path when
// it does not).
std::string trashInfoPath(std::string_view realPath, std::string_view topdir);

// The mount points listed in the text of /proc/self/mountinfo (field 5,
// with \040-style escapes decoded), in the order listed.
std::vector<std::string> mountPointsOf(std::string_view mountinfo);

// The reason given for a file whose file system has no trash to offer.
std::string noTrashReason(std::string_view why);

}  // namespace sizemole
