// The POSIX file system behind the seam, for tests that choose how it calls
// the system.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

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
  // Whether the system's processors were nearly all busy over the last
  // tens of milliseconds (with this walk, or with others' work): then the
  // ring's lookups, which cost the kernel more work than plain calls, would
  // only slow the walk. Sampled at most once a period by whichever reader
  // asks first.
  bool processorsBusy() override;

 private:
  std::atomic<IoMode> mode_;
  const bool refuseRing_;
  // Set once setting up a ring failed: no reader tries again.
  std::atomic<bool> noRing_{false};
  std::atomic<int64_t> ringLookups_{0};
  std::atomic<int64_t> nextSample_{0};  // monotonic clock, nanoseconds
  std::atomic<int64_t> sampleTotal_{0};  // the system's processor time, all
  std::atomic<int64_t> sampleIdle_{0};   // and idle, at the last sample
  std::atomic<bool> busy_{false};
};

// Reads the first line of /proc/stat: the system's processor time so far,
// all of it and the idle part (waiting for input or output included).
// False when the line is not of that form.
bool parseProcessorTimes(std::string_view stat, int64_t& total, int64_t& idle);

}  // namespace sizemole
