// Large generated trees for the end-to-end tests that need a scan to take a while.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/tree.h"

namespace sizemole::testing {

constexpr int kTopDirs = 200;
constexpr int kSubDirs = 100;
constexpr int64_t kBigTreeFiles = int64_t{kTopDirs} * kSubDirs;

// Makes `dirs` directories below `root`, each holding `filesPerDir` sparse
// files of assorted sizes with long names, straight through the system calls
// so that even a large tree is made in about a second.
inline void fillTree(const std::string& root, int topDirs, int subDirs, int filesPerDir) {
  int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rootFd < 0) throw std::runtime_error("open " + root);
  int64_t n = 0;
  for (int i = 0; i < topDirs; ++i) {
    const std::string top = "top-directory-" + std::to_string(i);
    ::mkdirat(rootFd, top.c_str(), 0755);
    for (int j = 0; j < subDirs; ++j) {
      const std::string sub = top + "/sub-directory-" + std::to_string(j);
      ::mkdirat(rootFd, sub.c_str(), 0755);
      for (int k = 0; k < filesPerDir; ++k, ++n) {
        const std::string file = sub + "/file-with-a-long-name-" + std::to_string(k) + ".bin";
        int fd = ::openat(rootFd, file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("create " + file);
        if (::ftruncate(fd, (n * 7919) % 1000003 + 1) != 0)
          throw std::runtime_error("size " + file);
        ::close(fd);
      }
    }
  }
  ::close(rootFd);
}

// Some 20,000 directories with one file each, made once per test process:
// a scan with one worker takes a few hundred milliseconds even with a warm
// cache, long enough to be interrupted.
inline const TempTree& bigTree() {
  static const std::unique_ptr<TempTree> tree = [] {
    auto t = std::make_unique<TempTree>();
    fillTree(t->root(), kTopDirs, kSubDirs, 1);
    return t;
  }();
  return *tree;
}

}  // namespace sizemole::testing
