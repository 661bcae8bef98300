// The records every face of the program exchanges with the walker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/file_time.h"

namespace sizemole {

// Which file a file result is, as the walk saw it: enough to tell later
// whether its path still names that very file, unchanged (with ModTime).
struct FileIdentity {
  uint64_t Device = 0;  // the file system: st_dev; on Windows the volume serial number
  uint64_t File = 0;    // the file on it: st_ino; on Windows the file id
  int64_t Length = 0;   // bytes as listed (Result::Size may be the space on disk)
  bool Known = false;   // false: not recorded (directory results)
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// One reported entry: a file, or in directory mode a directory sized by its
// own direct files.
struct Result {
  std::string Path;
  int64_t Size = 0;
  FileTime ModTime;
  bool IsDir = false;
  // The space it takes on disk (a directory: its counted files), whatever
  // Size counts; the page compares the two.
  int64_t DiskSize = 0;
  FileIdentity Identity;  // of a file; not part of any report
};

// The five counters of one walk.
struct Stats {
  int64_t Dirs = 0;
  int64_t Files = 0;
  int64_t Bytes = 0;
  int64_t Errors = 0;
  int64_t Skipped = 0;
  friend bool operator==(const Stats&, const Stats&) = default;
};

// What one walk is asked to do. Every caller fills every field.
struct WalkOptions {
  std::vector<std::string> Roots;
  int64_t Top = 0;
  int64_t Workers = 0;
  bool FollowLinks = false;
  bool SkipHidden = false;
  std::vector<std::string> Excludes;
  bool DirSizes = false;
  // Called with a snapshot of the counters every 100 ms while the walk runs,
  // on a thread of the walk's own; never after Walk has returned.
  std::function<void(Stats)> OnProgress;
  // Called with the first kPreviewResults kept results, in report order,
  // at most every kPreviewPeriodMs while the walk runs and only when they
  // changed since the last call; on the same thread as OnProgress, never
  // after Walk has returned.
  std::function<void(std::vector<Result>)> OnPreview;
  static constexpr size_t kPreviewResults = 100;
  static constexpr int kPreviewPeriodMs = 500;

  // What is offered as a result; the walk and the counters stay the same.
  // A file is offered only with at least MinSize bytes (in directory mode:
  // a directory with at least MinSize bytes of its own), with one of
  // Extensions (lower case, no dot; see extensionOf) when the list is not
  // empty, and modified strictly after ModifiedAfter and strictly before
  // ModifiedBefore. In directory mode the extension and time filters choose
  // the files that make up a directory's size, and a directory without such
  // a file is not offered.
  std::optional<int64_t> MinSize;
  std::vector<std::string> Extensions;
  std::optional<FileTime> ModifiedAfter;
  std::optional<FileTime> ModifiedBefore;
  // Totals by extension instead of single files (not with DirSizes).
  bool ByExtension = false;
  // Totals by extension as well as the results, as ByExtension gives them:
  // of the files that pass the filters (in directory mode, of the files
  // that make up the directories' sizes), the Top largest.
  bool ExtensionTotals = false;
  // Sizes are the space on disk; a file with several links counts once.
  bool Allocated = false;
  // Directories on another file system than their root's are not entered.
  bool OneFileSystem = false;

  bool filtered() const {
    return MinSize || !Extensions.empty() || ModifiedAfter || ModifiedBefore;
  }
};

// One row of the totals by extension. `Ext` is lower case without the dot,
// empty for files without an extension; `Other` marks the row that gathers
// the extensions beyond the table's cap.
struct ExtTotal {
  std::string Ext;
  int64_t Size = 0;
  int64_t Files = 0;
  bool Other = false;
  friend bool operator==(const ExtTotal&, const ExtTotal&) = default;
};

// Sorts results into report order: larger size first; equal sizes by their
// lower-cased paths, then by the paths as they are (both bytewise).
void sortResults(std::vector<Result>& results);

}  // namespace sizemole
