// Real directory trees in a temporary directory, for tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace sizemole::testing {

// A fresh directory under the system's temporary directory, removed with
// everything below it when the object goes away, whatever its depth. Paths
// are relative to it.
// A directory in memory (a tmpfs) to make temporary trees in, or "" when
// there is none: creating and removing thousands of directories there takes
// no disk writes.
std::string memoryTempBase();

class TempTree {
 public:
  // Under `base` when given, else under $TMPDIR or /tmp.
  explicit TempTree(const std::string& base = "");
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  // The path of `rel` (written with "/") in the system's form: below the
  // root, with the system's separator.
  std::string path(const std::string& rel) const;

  // Creates a directory (and missing parents).
  void dir(const std::string& rel);
  // Creates a sparse file of exactly `size` bytes (parents created), with the
  // last-write time set when mtimeSec is not negative.
  void file(const std::string& rel, int64_t size, int64_t mtimeSec = -1, long mtimeNsec = 0);
  // POSIX only.
  void symlink(const std::string& rel, const std::string& target);
  void chmod(const std::string& rel, unsigned mode);
  // Makes a chain of `depth` directories all named `name` below `rel`
  // (created if missing), one level at a time relative to the level above,
  // so it may reach far beyond the system's path limit. perLevel, when
  // given, is called with each new directory open and its level (1 to
  // depth). Returns the full path of the deepest directory.
  // POSIX only.
  std::string chain(const std::string& rel, int depth, const std::string& name,
                    const std::function<void(int dirFd, int level)>& perLevel = {});
  // Windows only: replaces the entry's attribute bits.
  void setAttributes(const std::string& rel, uint32_t attributes);

 private:
  std::string root_;
};

}  // namespace sizemole::testing
