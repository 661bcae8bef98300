// The POSIX file system behind the seam, for tests that choose how it calls
// the system.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/fs.h"

namespace sizemole {

struct PosixIoOptions {
  IoMode mode = IoMode::Adaptive;
  // Behaves as if the kernel refused io_uring (setting up a ring fails, as
  // with io_uring_disabled, a seccomp filter or a kernel without it).
  bool refuseRing = false;
};

class PosixFileSystem final : public FileSystem {
 public:
  explicit PosixFileSystem(PosixIoOptions options = {});

  char separator() const override { return '/'; }
  Error absolute(const std::string& path, std::string& out) override;
  Error isDirectory(const std::string& path, bool& isDir) override;
  std::unique_ptr<DirReader> newReader() override;
  IoMode ioMode() const override;
  PseudoMounts pseudoMounts(const std::vector<std::string>& roots) override;

  void setIoMode(IoMode mode) { mode_.store(mode, std::memory_order_relaxed); }
  // How many entries' details came through io_uring so far.
  int64_t ringLookups() const { return ringLookups_.load(std::memory_order_relaxed); }

  // For the readers: whether setting up a ring is worth a try, that it
  // failed, and how many lookups went through one.
  bool ringAllowed() const { return !refuseRing_ && !noRing_.load(std::memory_order_relaxed); }
  void ringRefused() { noRing_.store(true, std::memory_order_relaxed); }
  void countRingLookups(int64_t n) { ringLookups_.fetch_add(n, std::memory_order_relaxed); }

 private:
  std::atomic<IoMode> mode_;
  const bool refuseRing_;
  // Set once setting up a ring failed: no reader tries again.
  std::atomic<bool> noRing_{false};
  std::atomic<int64_t> ringLookups_{0};
};

}  // namespace sizemole
