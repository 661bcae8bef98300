// Real directory trees in a temporary directory, for tests.
#pragma once

#include <cstdint>
#include <string>

namespace sizemole::testing {

// A fresh directory under the system's temporary directory, removed with
// everything below it when the object goes away. Paths are relative to it.
class TempTree {
 public:
  TempTree();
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
  // Windows only: replaces the entry's attribute bits.
  void setAttributes(const std::string& rel, uint32_t attributes);

 private:
  std::string root_;
};

}  // namespace sizemole::testing
