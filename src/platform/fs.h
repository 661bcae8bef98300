// The file-system seam: everything the walker asks of the operating system.
//
// The engine includes no system header. It talks to a FileSystem, which
// resolves roots and hands out DirReaders; the POSIX implementation lives in
// fs_posix.cpp, a Windows one would live beside it, and tests use a fake.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/file_time.h"

namespace sizemole {

// One entry of a directory listing, classified from what the listing itself
// says (no system call beyond the listing, except where the system leaves the
// type open and the reader has to ask).
struct ListedEntry {
  // NUL-terminated; valid until the reader moves on.
  const char* name = nullptr;
  size_t nameLen = 0;
  bool markedDir = false;     // the listing marks it as a directory
  bool typedSymlink = false;  // the listing types it as a symbolic link
  bool link = false;          // a link by the system's rules (isLink)
  bool hidden = false;        // hidden or system entry (isHidden)

  std::string_view nameView() const { return {name, nameLen}; }
};

// Size and last-write time of an entry, or of a link's final target.
struct EntryDetails {
  bool isDir = false;
  int64_t size = 0;  // never negative
  FileTime modTime;
  uint64_t device = 0;  // the file system holding it, as PseudoMounts::devices
  // The space it takes on disk (blocks allocated), never negative.
  int64_t allocated = 0;
  // How many names (hard links) the file has; 1 where the system does not
  // say. With more than one, `fileId` tells the file apart from every other
  // on its `device`.
  uint64_t links = 1;
  uint64_t fileId = 0;
};

// Where an open directory lives.
struct DirIdentity {
  std::string key;      // equal for two paths to the same directory ("dev:ino")
  uint64_t device = 0;  // the file system holding it, as PseudoMounts::devices;
                        // on Windows the volume serial number
};

// How DirReader::open came out.
enum class OpenResult {
  Opened,  // open for listing
  Link,    // not followed: the path leads through a link below its root
  Failed,  // missing, not a directory, access denied, ...
};

// Reads directories, one at a time. Each worker owns one reader and reuses
// it, so buffers are allocated once per worker, not once per directory.
// Calls: open, [identity], readAll, then next/details/target per entry,
// close. close() is safe to call in any state and is called by open().
class DirReader {
 public:
  virtual ~DirReader() = default;
  // Opens the directory `path` for listing. Its first `rootLen` bytes are
  // the search root it was found below (all of it for the root itself).
  // Links in the root's own path are always followed. Below the root, links
  // are followed only with `followLinks`; without it a link met anywhere
  // between the root and the end of the path, such as a directory swapped
  // for a link since its parent was listed, gives Link and opens nothing.
  // Paths of any length open, also beyond the system's limit for one call.
  // A reader may keep the roots and the directories it read open until it is
  // destroyed, to open what lies below them relative to them: a root then
  // resolves once per reader, and a deep path costs no more than a short one.
  virtual OpenResult open(const std::string& path, size_t rootLen, bool followLinks) = 0;
  // The identity of the open directory; false if unreadable.
  virtual bool identity(DirIdentity& id) = 0;
  // Reads every entry of the open directory before any is looked at; "." and
  // ".." are left out. False if the listing fails; nothing is kept then.
  virtual bool readAll() = 0;
  // Moves to the next listed entry; false after the last.
  virtual bool next(ListedEntry& entry) = 0;
  // Details of the current entry itself (a link is not followed). False when
  // they cannot be read (the entry vanished since the listing, say).
  virtual bool details(EntryDetails& out) = 0;
  // Details of the current entry's final target, following every link.
  virtual bool target(EntryDetails& out) = 0;
  virtual void close() = 0;
};

// Kernel pseudo file systems (proc, sysfs, ...) that a walk must not enter,
// unless a root lies inside one.
struct PseudoMounts {
  // Their mount points (absolute paths), met by path while walking.
  std::vector<std::string> paths;
  // Their devices, met through followed links: a directory or a link target
  // on one of them is not entered or counted. Roots' own devices are left out.
  std::vector<uint64_t> devices;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // The path's own separator: '/' or '\\'.
  virtual char separator() const = 0;
  // Absolute form of path against the current directory, cleaned lexically.
  virtual Error absolute(const std::string& path, std::string& out) = 0;
  // Whether path (links followed) is a directory; the system's error if its
  // status cannot be read. Paths of any length.
  virtual Error isDirectory(const std::string& path, bool& isDir) = 0;
  virtual std::unique_ptr<DirReader> newReader() = 0;
  // The pseudo file systems a walk of these absolute roots must not enter;
  // read once per walk.
  virtual PseudoMounts pseudoMounts(const std::vector<std::string>& roots) {
    (void)roots;
    return {};
  }
};

// The file system of the machine the program runs on.
FileSystem& systemFileSystem();

}  // namespace sizemole
