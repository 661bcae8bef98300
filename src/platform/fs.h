// The file-system seam: everything the walker asks of the operating system.
//
// The engine includes no system header. It talks to a FileSystem, which
// resolves roots and hands out DirReaders; a reader opens directories, whose
// listings are read in batches. The POSIX implementation lives in
// fs_posix.cpp, the Windows one in fs_windows.cpp, and tests use a fake.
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
  // NUL-terminated; valid until the batch moves on.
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

// How one listing request came out.
enum class ReadResult {
  Entries,  // a batch of entries ("." and ".." may be among them; next() skips them)
  End,      // no entry is left
  Failed,   // the listing cannot be read
};

// The entries of one listing request, and a cursor over them. A batch is
// filled by OpenDirectory::read and then used by one thread at a time; it may
// pass from thread to thread between uses, and is reused for batch after
// batch. It refers to the directory it was read from, which must stay open
// as long as the batch is used.
class DirBatch {
 public:
  virtual ~DirBatch() = default;
  // Whether the request came back full, so that more entries likely follow.
  virtual bool full() const = 0;
  // Moves to the next entry of the batch; false after the last.
  virtual bool next(ListedEntry& entry) = 0;
  // Details of the current entry itself (a link is not followed). False when
  // they cannot be read (the entry vanished since the listing, say).
  virtual bool details(EntryDetails& out) = 0;
  // Details of the current entry's final target, following every link.
  virtual bool target(EntryDetails& out) = 0;
};

// A directory open for listing; it is closed when the last reference to it
// goes. The listing is read batch by batch, in order, until End. Several
// threads may read one directory at once, each with a batch of its own:
// every call takes the next batch, and calls after the last one give End.
class OpenDirectory {
 public:
  virtual ~OpenDirectory() = default;
  // The identity of the directory; false if unreadable.
  virtual bool identity(DirIdentity& id) = 0;
  // Its `device` alone, which a reader may know without asking the system
  // (a directory opened without crossing a mount from one whose device it
  // knew); false if unreadable. Called by the thread that opened it, before
  // anything it lists is opened.
  virtual bool device(uint64_t& device) {
    DirIdentity id;
    if (!identity(id)) return false;
    device = id.device;
    return true;
  }
  // Reads the next batch into `batch`, which a reader of the same file
  // system made. After Failed the listing is not read further.
  virtual ReadResult read(DirBatch& batch) = 0;
};

// Opens directories for one thread. Each thread of a walk owns one reader,
// and a batch or two, and reuses them, so buffers are allocated once per
// thread, not once per directory.
class DirReader {
 public:
  virtual ~DirReader() = default;
  // Opens the directory `path` for listing into `dir`. Its first `rootLen`
  // bytes are the search root it was found below (all of it for the root
  // itself). Links in the root's own path are always followed. Below the
  // root, links are followed only with `followLinks`; without it a link met
  // anywhere between the root and the end of the path, such as a directory
  // swapped for a link since its parent was listed, gives Link and opens
  // nothing. Paths of any length open, also beyond the system's limit for
  // one call. `parent`, when given, is the open directory that `path` lies
  // directly in, opened with the same `rootLen` and `followLinks`: the
  // reader may open relative to it, resolving one name.
  // A reader may keep the roots and the directories it opened open until it
  // is destroyed, to open what lies below them relative to them: a root then
  // resolves once per reader, and a deep path costs no more than a short one.
  virtual OpenResult open(const std::string& path, size_t rootLen, bool followLinks,
                          const OpenDirectory* parent, std::shared_ptr<OpenDirectory>& dir) = 0;
  virtual std::unique_ptr<DirBatch> newBatch() = 0;
  // The walk will ask the device of every directory it opens: the reader
  // may prepare to know them without asking the system each time.
  virtual void wantDevices() {}
  // Looks up at once the details that next() and details() would otherwise
  // ask for entry by entry, as many side by side as the system allows. For
  // threads whose job is to wait for the file system; it changes no result.
  virtual void loadDetails(DirBatch& batch) { (void)batch; }
};

// How a walk issues its calls to the file system. Synchronous: each worker
// makes its own calls, one at a time. Asynchronous: threads of their own
// open and read directories and look up their entries ahead of the workers,
// many calls in flight at once, so that a device or a network is kept busy.
// Adaptive: synchronous until calls are seen to wait for the device, then
// asynchronous for as long as they do.
enum class IoMode { Adaptive, Synchronous, Asynchronous };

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
  // How walks on this file system issue their calls.
  virtual IoMode ioMode() const { return IoMode::Synchronous; }
  // Whether the machine's processors were nearly all busy lately: then
  // calls that take long are more likely waiting for a processor than for
  // the device, and more threads would not help.
  virtual bool processorsBusy() { return false; }
  // The pseudo file systems a walk of these absolute roots must not enter;
  // read once per walk.
  virtual PseudoMounts pseudoMounts(const std::vector<std::string>& roots) {
    (void)roots;
    return {};
  }
};

// The file system of the machine the program runs on.
FileSystem& systemFileSystem();

// For tests: makes walks on the system's file system issue their calls as
// `mode` says, from now on (Adaptive unless set).
void setSystemIoMode(IoMode mode);

}  // namespace sizemole
