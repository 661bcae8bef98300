// The file-system seam on Linux: getdents64 listings and fstatat details,
// looked up through io_uring where many are wanted at once.
#include <dirent.h>
#include <fcntl.h>
#include <linux/limits.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#ifdef SIZEMOLE_HAVE_LIBURING
#include <liburing.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/fs_posix.h"
#include "platform/posix.h"

namespace sizemole {
namespace {

// The kernel's record for one entry, as getdents64 writes it.
struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// One listing request: some 800 entries of ordinary names.
constexpr size_t kBatchSize = 32 * 1024;
// The first request of a listing asks for less: most directories fit all
// the same (some 30 entries), and its time then tells how long the device
// takes rather than how many entries came.
constexpr size_t kFirstRequest = 1024;

EntryDetails detailsOf(const struct stat& st) {
  EntryDetails d;
  d.isDir = S_ISDIR(st.st_mode);
  d.size = st.st_size < 0 ? 0 : static_cast<int64_t>(st.st_size);
  d.modTime = FileTime::fromUnix(st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec));
  d.device = static_cast<uint64_t>(st.st_dev);
  d.allocated = st.st_blocks < 0 ? 0 : static_cast<int64_t>(st.st_blocks) * 512;
  d.links = static_cast<uint64_t>(st.st_nlink);
  d.fileId = static_cast<uint64_t>(st.st_ino);
  return d;
}

// Set once openat2 turned out to be missing (kernels before 5.6) or refused
// (a seccomp filter); opening without links then guards the last component
// only.
std::atomic<bool> noOpenat2{false};

int retryOpenat(int dirFd, const char* path, int flags) {
  int fd;
  do {
    fd = ::openat(dirFd, path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// openat2 with the given resolve flags, retried when interrupted.
int retryOpenat2(int dirFd, const char* path, int flags, uint64_t resolve) {
  struct open_how how {};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = resolve;
  long r;
  do {
    r = ::syscall(SYS_openat2, dirFd, path, &how, sizeof how);
  } while (r < 0 && errno == EINTR);
  return static_cast<int>(r);
}

// Opens `path` (shorter than PATH_MAX) relative to dirFd. With noLinks, a
// link anywhere along it fails the open with ELOOP and nothing is opened.
int openStep(int dirFd, const char* path, int flags, bool noLinks) {
  if (!noLinks) return retryOpenat(dirFd, path, flags);
  int fd = -1;
  if (!noOpenat2.load(std::memory_order_relaxed)) {
    const int r = retryOpenat2(dirFd, path, flags, RESOLVE_NO_SYMLINKS);
    if (r >= 0 || (errno != ENOSYS && errno != E2BIG && errno != EPERM)) return r;
    const bool refused = errno == EPERM;
    fd = retryOpenat(dirFd, path, flags | O_NOFOLLOW);
    // EPERM may also come from the file system refusing this one open: only
    // a plain open that works shows that openat2 itself was refused.
    if (!refused || fd >= 0) noOpenat2.store(true, std::memory_order_relaxed);
  } else {
    fd = retryOpenat(dirFd, path, flags | O_NOFOLLOW);
  }
  if (fd >= 0 || errno != ENOTDIR) return fd;
  // O_DIRECTORY | O_NOFOLLOW on a link says ENOTDIR; tell it from a file.
  struct stat st;
  const bool link = ::fstatat(dirFd, path, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
  errno = link ? ELOOP : ENOTDIR;
  return -1;
}

// Opens `path` (shorter than PATH_MAX, no link followed) relative to
// dirFd, failing with EXDEV where it would cross a mount point (bind mounts
// too); where openat2 is missing, with ENOSYS.
int openWithinMount(int dirFd, const char* path, int flags) {
  if (noOpenat2.load(std::memory_order_relaxed)) {
    errno = ENOSYS;
    return -1;
  }
  return retryOpenat2(dirFd, path, flags, RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV);
}

// Opens path[0, len) relative to dirFd; path[len] is NUL. A path too long
// for one call is opened a run of whole components at a time, each run
// shorter than PATH_MAX, through descriptors closed at once; a short path,
// the common case, costs its single open.
int openPath(int dirFd, const char* path, size_t len, int flags, bool noLinks) {
  if (len < PATH_MAX) return openStep(dirFd, path, flags, noLinks);
  int fd = dirFd;
  std::string run;
  while (len >= PATH_MAX) {
    // A name is at most NAME_MAX bytes, so a separator lies in every run.
    size_t cut = std::string_view(path, PATH_MAX - 1).rfind('/');
    if (cut == std::string_view::npos || cut == 0) {
      if (fd != dirFd) ::close(fd);
      errno = ENAMETOOLONG;
      return -1;
    }
    run.assign(path, cut);
    int next = openStep(fd, run.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, noLinks);
    int err = errno;
    if (fd != dirFd) ::close(fd);
    if (next < 0) {
      errno = err;
      return -1;
    }
    fd = next;
    path += cut + 1;
    len -= cut + 1;
  }
  int out = openStep(fd, path, flags, noLinks);
  int err = errno;
  if (fd != dirFd) ::close(fd);
  errno = err;
  return out;
}

// stat() of a path of any length, following links.
int statPath(const std::string& path, struct stat& st) {
  if (path.size() < PATH_MAX) return ::stat(path.c_str(), &st);
  int fd = openPath(AT_FDCWD, path.c_str(), path.size(), O_PATH | O_CLOEXEC, false);
  if (fd < 0) return -1;
  int r = ::fstat(fd, &st);
  int err = errno;
  ::close(fd);
  errno = err;
  return r;
}

// Directories kept open per reader after they were opened, as anchors for
// the next opens (see PosixDirReader::open).
constexpr size_t kKeepOpen = 8;

constexpr int kListFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;

// What the entries' lookups need: everything detailsOf reads.
constexpr unsigned kStatxMask =
    STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_BLOCKS | STATX_MTIME;

// File systems whose every file and directory shows the device number of
// the mount it is on. (Not so btrfs or bcachefs, whose subvolumes have
// numbers of their own, nor overlays or network file systems.)
bool oneDevicePerMount(const struct statfs& fs) {
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 alike
    case XFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// The device of the directory open at fd, and whether what is opened from
// it without crossing a mount shows the same.
bool deviceOf(int fd, uint64_t& device, bool& passes) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  struct statfs fs;
  device = static_cast<uint64_t>(st.st_dev);
  passes = ::fstatfs(fd, &fs) == 0 && oneDevicePerMount(fs);
  return true;
}

class PosixOpenDirectory final : public OpenDirectory {
 public:
  explicit PosixOpenDirectory(int fd) : fd_(fd) {}
  ~PosixOpenDirectory() override { ::close(fd_); }

  int fd() const { return fd_; }

  bool identity(DirIdentity& id) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return false;
    id.key = std::to_string(static_cast<unsigned long long>(st.st_dev));
    id.key += ':';
    id.key += std::to_string(static_cast<unsigned long long>(st.st_ino));
    id.device = static_cast<uint64_t>(st.st_dev);
    return true;
  }

  // Known without a call when it was opened from a directory on the same
  // mount of a file system with one device number per mount (sameMountAs);
  // else asked once, with whether what is opened from it may inherit it.
  bool device(uint64_t& device) override {
    if (!knowDevice_) {
      if (!deviceOf(fd_, device_, passDevice_)) return false;
      knowDevice_ = true;
    }
    device = device_;
    return true;
  }

  // The device that a directory opened from this one without crossing a
  // mount takes from it, if known.
  std::optional<uint64_t> passedDevice() const {
    if (!knowDevice_ || !passDevice_) return std::nullopt;
    return device_;
  }

  // This directory was opened without crossing a mount from one that passed
  // on its device.
  void sameMountAs(uint64_t device) {
    device_ = device;
    knowDevice_ = passDevice_ = true;
  }

  ReadResult read(DirBatch& batch) override;

 private:
  const int fd_;
  // Set before what it lists is opened: see OpenDirectory::device.
  bool knowDevice_ = false;
  bool passDevice_ = false;
  uint64_t device_ = 0;
  std::mutex mu_;  // one getdents64 at a time, so each takes the next batch
  bool started_ = false;
  bool ended_ = false;
};

// Details of an entry looked up ahead (PosixDirReader::loadDetails).
struct Loaded {
  EntryDetails details;
  unsigned char type = DT_UNKNOWN;  // from the mode, for entries the listing left untyped
  bool ok = false;
};

// Whether an entry of this listed type needs its details looked up: files,
// and whatever the listing leaves untyped. Directories and links do not.
bool needsDetails(unsigned char type) { return type != DT_DIR && type != DT_LNK; }

bool isDotOrDotDot(const char* name) {
  return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

class PosixDirBatch final : public DirBatch {
 public:
  bool full() const override { return full_; }

  bool next(ListedEntry& e) override {
    while (pos_ < used_) {
      auto* d = reinterpret_cast<LinuxDirent64*>(buf_.get() + pos_);
      pos_ += d->d_reclen;
      const char* name = d->d_name;
      if (isDotOrDotDot(name)) continue;
      cur_ = name;
      haveStat_ = false;
      statFailed_ = false;
      loaded_ = nullptr;
      unsigned char type = d->d_type;
      if (!loads_.empty() && needsDetails(type)) {
        loaded_ = &loads_[loadPos_++];
        if (type == DT_UNKNOWN)
          type = loaded_->ok ? loaded_->type : static_cast<unsigned char>(DT_REG);
      } else if (type == DT_UNKNOWN) {
        // The file system does not type its entries: ask once, keep the
        // answer for details().
        if (::fstatat(dir_->fd(), name, &st_, AT_SYMLINK_NOFOLLOW) == 0) {
          haveStat_ = true;
          type = S_ISDIR(st_.st_mode) ? DT_DIR : S_ISLNK(st_.st_mode) ? DT_LNK : DT_REG;
        } else {
          statFailed_ = true;
        }
      }
      e.name = name;
      e.nameLen = std::strlen(name);
      e.markedDir = type == DT_DIR;
      e.typedSymlink = type == DT_LNK;
      e.link = e.typedSymlink;
      e.hidden = name[0] == '.';
      return true;
    }
    return false;
  }

  bool details(EntryDetails& out) override {
    if (loaded_) {
      if (!loaded_->ok) return false;
      out = loaded_->details;
      return true;
    }
    if (!haveStat_) {
      if (statFailed_ || ::fstatat(dir_->fd(), cur_, &st_, AT_SYMLINK_NOFOLLOW) != 0) return false;
    }
    out = detailsOf(st_);
    return true;
  }

  bool target(EntryDetails& out) override {
    struct stat st;
    if (::fstatat(dir_->fd(), cur_, &st, 0) != 0) return false;
    out = detailsOf(st);
    return true;
  }

 private:
  friend class PosixOpenDirectory;
  friend class PosixDirReader;

  // Starts a new batch of `dir`'s listing, `used` bytes long.
  void reset(PosixOpenDirectory* dir, size_t used, bool full) {
    dir_ = dir;
    used_ = used;
    full_ = full;
    pos_ = 0;
    loads_.clear();
    loadPos_ = 0;
    loaded_ = nullptr;
  }

  // Calls f(name) for every entry whose details a lookup would need, in the
  // order next() meets them.
  template <typename F>
  void forEachNeedingDetails(F&& f) const {
    for (size_t at = 0; at < used_;) {
      auto* d = reinterpret_cast<const LinuxDirent64*>(buf_.get() + at);
      at += d->d_reclen;
      if (!isDotOrDotDot(d->d_name) && needsDetails(d->d_type)) f(d->d_name);
    }
  }

  // Allocated at the size of the first request it serves and enlarged for a
  // larger one, never fitted down: every batch is one thread's, read into
  // request after request (a directory's first request takes 1 KiB, the
  // next 32), and reallocating for each cost two allocations a directory.
  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0;
  PosixOpenDirectory* dir_ = nullptr;
  size_t used_ = 0, pos_ = 0;
  bool full_ = false;
  const char* cur_ = nullptr;
  struct stat st_;
  bool haveStat_ = false, statFailed_ = false;
  // Details looked up ahead, one per entry needing them, in listing order.
  std::vector<Loaded> loads_;
  size_t loadPos_ = 0;
  const Loaded* loaded_ = nullptr;
};

ReadResult PosixOpenDirectory::read(DirBatch& out) {
  auto& batch = static_cast<PosixDirBatch&>(out);
  std::lock_guard<std::mutex> lock(mu_);
  batch.reset(this, 0, false);
  if (ended_) return ReadResult::End;
  const size_t want = started_ ? kBatchSize : kFirstRequest;
  started_ = true;
  if (batch.cap_ < want) {
    batch.buf_ = std::make_unique_for_overwrite<char[]>(want);
    batch.cap_ = want;
  }
  long n;
  do {
    n = ::syscall(SYS_getdents64, fd_, batch.buf_.get(), want);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) {
    ended_ = true;
    return n == 0 ? ReadResult::End : ReadResult::Failed;
  }
  // A record is at most some 280 bytes: a request with less room left than
  // that came back full.
  batch.reset(this, static_cast<size_t>(n), want - static_cast<size_t>(n) < 512);
  return ReadResult::Entries;
}

#ifdef SIZEMOLE_HAVE_LIBURING
// An io_uring through which one thread looks up many entries at once; the
// kernel's workers run the lookups side by side.
class StatRing {
 public:
  // A ring, or null when the kernel offers none (too old, switched off by
  // io_uring_disabled, refused by a seccomp filter) or cannot look up
  // entries through one.
  static std::unique_ptr<StatRing> create() {
    auto r = std::unique_ptr<StatRing>(new StatRing);
    if (io_uring_queue_init(kEntries, &r->ring_, 0) != 0) return nullptr;
    r->ready_ = true;
    io_uring_probe* probe = io_uring_get_probe_ring(&r->ring_);
    const bool statx = probe && io_uring_opcode_supported(probe, IORING_OP_STATX);
    if (probe) io_uring_free_probe(probe);
    if (!statx) return nullptr;
    // The kernel's workers for one ring: enough to keep a network file
    // system's round trips overlapping, few enough for a disk.
    unsigned workers[2] = {kWorkers, kWorkers};
    io_uring_register_iowq_max_workers(&r->ring_, workers);
    return r;
  }
  ~StatRing() {
    if (ready_) io_uring_queue_exit(&ring_);
  }

  // Looks up every name relative to dirFd, names[i] into out[i]. Returns
  // false if the ring failed, with the lookups not done marked failed.
  bool lookUp(int dirFd, const std::vector<const char*>& names, std::vector<Loaded>& out) {
    size_t submitted = 0, done = 0, freeSlots = kEntries;
    unsigned freeList[kEntries];
    for (unsigned i = 0; i < kEntries; ++i) freeList[i] = i;
    while (done < names.size()) {
      while (submitted < names.size() && freeSlots > 0) {
        io_uring_sqe* sqe = io_uring_get_sqe(&ring_);
        if (!sqe) break;
        const unsigned slot = freeList[--freeSlots];
        slots_[slot] = submitted;
        io_uring_prep_statx(sqe, dirFd, names[submitted],
                            AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, kStatxMask, &bufs_[slot]);
        io_uring_sqe_set_data64(sqe, slot);
        ++submitted;
      }
      int r = io_uring_submit_and_wait(&ring_, 1);
      if (r < 0 && r != -EINTR && r != -EAGAIN && r != -EBUSY) return false;
      io_uring_cqe* cqe;
      unsigned head, seen = 0;
      io_uring_for_each_cqe(&ring_, head, cqe) {
        const auto slot = static_cast<unsigned>(io_uring_cqe_get_data64(cqe));
        Loaded& l = out[slots_[slot]];
        l.ok = cqe->res == 0;
        if (l.ok) fill(bufs_[slot], l);
        freeList[freeSlots++] = slot;
        ++seen;
      }
      io_uring_cq_advance(&ring_, seen);
      done += seen;
    }
    return true;
  }

 private:
  static constexpr unsigned kEntries = 128;
  static constexpr unsigned kWorkers = 16;

  StatRing() = default;

  static void fill(const struct statx& sx, Loaded& l) {
    EntryDetails& d = l.details;
    const mode_t mode = sx.stx_mode;
    d.isDir = S_ISDIR(mode);
    d.size = sx.stx_size > uint64_t(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(sx.stx_size);
    d.modTime = FileTime::fromUnix(sx.stx_mtime.tv_sec, static_cast<int32_t>(sx.stx_mtime.tv_nsec));
    d.device = static_cast<uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
    d.allocated = static_cast<int64_t>(sx.stx_blocks) * 512;
    d.links = sx.stx_nlink;
    d.fileId = sx.stx_ino;
    l.type = S_ISDIR(mode) ? DT_DIR : S_ISLNK(mode) ? DT_LNK : DT_REG;
  }

  io_uring ring_{};
  bool ready_ = false;
  struct statx bufs_[kEntries];
  size_t slots_[kEntries];
};
#else
class StatRing {
 public:
  static std::unique_ptr<StatRing> create() { return nullptr; }
  bool lookUp(int, const std::vector<const char*>&, std::vector<Loaded>&) { return false; }
};
#endif

// Looking up a batch's entries one by one costs more than this per entry on
// average: the calls wait for a device or a network, and the ring takes
// over for the next batches.
constexpr auto kSlowLookup = std::chrono::microseconds(50);
// More than this per entry is a round trip (a network drive, a disk's
// seek): the ring's overlap then gains far more than its extra kernel work
// costs, busy processors or not.
constexpr auto kWaitingLookup = std::chrono::microseconds(400);
// In the adaptive mode, how many batches go through the ring before one is
// looked up one by one again, to see whether the calls still wait.
constexpr int kRingBatches = 32;

class PosixDirReader final : public DirReader {
 public:
  explicit PosixDirReader(PosixFileSystem& fs) : fs_(fs) {}
  ~PosixDirReader() override {
    recent_.clear();
    for (const Root& root : roots_) ::close(root.fd);
  }

  // A directory is opened relative to `parent` when given, else relative to
  // the nearest of the directories this reader opened last that is its
  // ancestor below the same root, else relative to the root: in the
  // depth-first order of the walk that is mostly its parent, so an open
  // resolves a name or two however deep the tree, and a path of any length
  // never has to be looked up from the top. Like opening relative to a
  // parent's descriptor, this reads the children of a directory the walk has
  // entered even when that directory was moved away meanwhile; no link is
  // followed on the way either way.
  OpenResult open(const std::string& path, size_t rootLen, bool followLinks,
                  const OpenDirectory* parent, std::shared_ptr<OpenDirectory>& dir) override {
    dir.reset();
    keepAncestorsOf(path, rootLen, followLinks);
    std::optional<uint64_t> sameMount;
    int fd = openFrom(path, rootLen, followLinks, parent, sameMount);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && !recent_.empty()) {
      // The directories kept open hold descriptors that a walk with very
      // many workers may need.
      recent_.clear();
      fd = openFrom(path, rootLen, followLinks, parent, sameMount);
    }
    if (fd < 0) return !followLinks && errno == ELOOP ? OpenResult::Link : OpenResult::Failed;
    auto opened = std::make_shared<PosixOpenDirectory>(fd);
    if (sameMount) opened->sameMountAs(*sameMount);
    // Kept as the deepest anchor; keepAncestorsOf has left only its ancestors.
    if (recent_.size() == kKeepOpen) recent_.erase(recent_.begin());
    recent_.push_back(Recent{path, rootLen, followLinks, opened});
    dir = std::move(opened);
    return OpenResult::Opened;
  }

  std::unique_ptr<DirBatch> newBatch() override { return std::make_unique<PosixDirBatch>(); }

  void wantDevices() override { wantDevices_ = true; }

  // Through this reader's ring when the lookups are seen to wait (or the
  // walk asks for the ring), else one by one; the ring is set up on first
  // use and, if the kernel refuses it, never again by any reader.
  void loadDetails(DirBatch& out) override {
    auto& batch = static_cast<PosixDirBatch&>(out);
    names_.clear();
    batch.forEachNeedingDetails([&](const char* name) { names_.push_back(name); });
    // Room kept from a wide batch is given back for a small one.
    if (batch.loads_.capacity() > 2 * names_.size() + 64) std::vector<Loaded>().swap(batch.loads_);
    batch.loads_.assign(names_.size(), Loaded{});
    batch.loadPos_ = 0;
    if (names_.empty()) return;
    const int dirFd = batch.dir_->fd();
    if (useRing() && ring_->lookUp(dirFd, names_, batch.loads_)) {
      fs_.countRingLookups(static_cast<int64_t>(names_.size()));
      if (fs_.ioMode() != IoMode::Asynchronous) --ringBatches_;
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    struct stat st;
    for (size_t i = 0; i < names_.size(); ++i) {
      Loaded& l = batch.loads_[i];
      l.ok = ::fstatat(dirFd, names_[i], &st, AT_SYMLINK_NOFOLLOW) == 0;
      if (!l.ok) continue;
      l.details = detailsOf(st);
      l.type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
    }
    const auto took = std::chrono::steady_clock::now() - start;
    const auto count = static_cast<int64_t>(names_.size());
    if (count > 1 && took > kSlowLookup * count) {
      ringBatches_ = kRingBatches;
      waitBound_ = took > kWaitingLookup * count;
    }
  }

 private:
  // Whether this batch goes through the ring, setting one up if need be.
  // In the adaptive mode, only while the lookups one by one were seen to
  // wait, and either waited long (round trips) or left the processors
  // mostly idle: on a disk that answers fast (a cold local one), the walk
  // is bound by the processors, and the ring's extra kernel work costs
  // more than its overlap gains.
  bool useRing() {
    const IoMode mode = fs_.ioMode();
    if (mode == IoMode::Synchronous) return false;
    if (mode == IoMode::Adaptive && (ringBatches_ <= 0 || (!waitBound_ && fs_.processorsBusy())))
      return false;
    if (!ring_) {
      if (!fs_.ringAllowed()) return false;
      ring_ = StatRing::create();
      if (!ring_) {
        fs_.ringRefused();
        return false;
      }
    }
    return true;
  }

  // Keeps of the directories opened last only those that are ancestors of
  // `path` below the same root, reached without links unless they are
  // followed now.
  void keepAncestorsOf(const std::string& path, size_t rootLen, bool followLinks) {
    while (!recent_.empty()) {
      const Recent& r = recent_.back();
      if (r.rootLen == rootLen && (followLinks || !r.followed) && r.path.size() < path.size() &&
          path.compare(0, r.path.size(), r.path) == 0 &&
          (r.path.back() == '/' || path[r.path.size()] == '/'))
        return;
      recent_.pop_back();
    }
  }

  // Opens path for listing relative to the parent, the deepest kept
  // ancestor, or the root; -1 with errno set on failure. Sets sameMount to
  // the device of the directory it was opened from when the open crossed no
  // mount and that directory passes on its device.
  int openFrom(const std::string& path, size_t rootLen, bool followLinks,
               const OpenDirectory* parent, std::optional<uint64_t>& sameMount) {
    sameMount.reset();
    int dirFd;
    const char* rest;
    std::optional<uint64_t> passed;
    if (parent != nullptr) {
      const auto* from = static_cast<const PosixOpenDirectory*>(parent);
      dirFd = from->fd();
      passed = from->passedDevice();
      rest = path.c_str() + path.rfind('/') + 1;
    } else {
      size_t start;
      if (!recent_.empty()) {
        dirFd = recent_.back().dir->fd();
        passed = recent_.back().dir->passedDevice();
        start = recent_.back().path.size();
      } else {
        const Root* root = rootFor(path, rootLen);
        if (root == nullptr) return -1;
        dirFd = root->fd;
        passed = root->passedDevice;
        start = rootLen;
      }
      if (start < path.size() && path[start] == '/') ++start;
      if (start >= path.size()) {
        const int fd = retryOpenat(dirFd, ".", kListFlags);
        if (fd >= 0) sameMount = passed;
        return fd;
      }
      rest = path.c_str() + start;
    }
    const size_t len = path.size() - static_cast<size_t>(rest - path.c_str());
    if (passed && !followLinks && len < PATH_MAX) {
      const int fd = openWithinMount(dirFd, rest, kListFlags);
      if (fd >= 0) {
        sameMount = passed;
        return fd;
      }
      // A mount point (perhaps of the same file system), or openat2 missing
      // or refused: opened as any other.
      if (errno != EXDEV && errno != ENOSYS && errno != E2BIG && errno != EPERM) return fd;
    }
    return openPath(dirFd, rest, len, kListFlags, !followLinks);
  }

  struct Root {
    std::string path;
    int fd = -1;
    std::optional<uint64_t> passedDevice;  // as PosixOpenDirectory::passedDevice
  };

  // The search root path[0, rootLen), opened (links followed) the first
  // time this reader meets it and kept until the reader goes; null when it
  // cannot be opened.
  const Root* rootFor(const std::string& path, size_t rootLen) {
    for (const Root& root : roots_)
      if (root.path.size() == rootLen && path.compare(0, rootLen, root.path) == 0) return &root;
    Root root{path.substr(0, rootLen)};
    root.fd = openPath(AT_FDCWD, root.path.c_str(), root.path.size(),
                       O_PATH | O_DIRECTORY | O_CLOEXEC, false);
    if (root.fd < 0) return nullptr;
    uint64_t device;
    bool passes;
    if (wantDevices_ && deviceOf(root.fd, device, passes) && passes) root.passedDevice = device;
    roots_.push_back(std::move(root));
    return &roots_.back();
  }

  struct Recent {
    std::string path;
    size_t rootLen = 0;
    bool followed = false;  // opened with links followed
    std::shared_ptr<PosixOpenDirectory> dir;
  };

  PosixFileSystem& fs_;
  // Directories opened last, each an ancestor of the next, the deepest last.
  std::vector<Recent> recent_;
  std::vector<Root> roots_;
  bool wantDevices_ = false;
  std::unique_ptr<StatRing> ring_;
  int ringBatches_ = 0;     // adaptive mode: batches left to look up through the ring
  bool waitBound_ = false;  // the last lookups one by one waited long, whatever the processors did
  std::vector<const char*> names_;
};

// Kernel file systems that hold no files of the user's: a walk of "/" must
// not read them (and must not report /proc/kcore, 128 TB of nothing).
bool isPseudoFsType(const std::string& type) {
  static const char* const kTypes[] = {
      "proc",      "sysfs",      "devtmpfs",    "devpts",   "cgroup",   "cgroup2",    "debugfs",
      "tracefs",   "securityfs", "pstore",      "bpf",      "configfs", "fusectl",    "mqueue",
      "hugetlbfs", "autofs",     "binfmt_misc", "efivarfs", "nsfs",     "rpc_pipefs", "selinuxfs"};
  for (const char* t : kTypes)
    if (type == t) return true;
  return false;
}

// mountinfo writes blanks, tabs, newlines and backslashes as \ooo.
std::string unescapeMountPath(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const char* o = s.c_str() + i + 1;
      if (o[0] >= '0' && o[0] <= '3' && o[1] >= '0' && o[1] <= '7' && o[2] >= '0' && o[2] <= '7') {
        out.push_back(static_cast<char>((o[0] - '0') * 64 + (o[1] - '0') * 8 + (o[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

bool inside(const std::string& path, const std::string& dir) {
  if (path.compare(0, dir.size(), dir) != 0) return false;
  return path.size() == dir.size() || dir == "/" || path[dir.size()] == '/';
}

// The system's processor time so far, all of it and the idle part (waiting
// for input or output included), from /proc/stat; false if it cannot be
// read.
bool readProcessorTimes(int64_t& total, int64_t& idle) {
  const int fd = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return n > 0 && parseProcessorTimes(std::string_view(buf, static_cast<size_t>(n)), total, idle);
}

// How often the system's processor time is sampled, and the idle share
// below which the processors count as busy.
constexpr int64_t kBusySamplePeriodNs = 50'000'000;
constexpr int64_t kIdlePercent = 50;

}  // namespace

bool parseProcessorTimes(std::string_view stat, int64_t& total, int64_t& idle) {
  // "cpu  user nice system idle iowait irq softirq steal guest guest_nice";
  // the guests are counted in user and nice already.
  if (stat.substr(0, 4) != "cpu ") return false;
  stat.remove_prefix(4);
  total = idle = 0;
  int fields = 0;
  while (fields < 8) {
    while (!stat.empty() && stat.front() == ' ') stat.remove_prefix(1);
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(stat.data(), stat.data() + stat.size(), v);
    if (ec != std::errc() || v < 0) break;
    stat.remove_prefix(static_cast<size_t>(end - stat.data()));
    if (fields == 3 || fields == 4) idle += v;
    total += v;
    ++fields;
  }
  return fields >= 4;
}

PosixFileSystem::PosixFileSystem(PosixIoOptions options)
    : mode_(options.mode), refuseRing_(options.refuseRing) {}

bool PosixFileSystem::processorsBusy() {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  int64_t next = nextSample_.load(std::memory_order_relaxed);
  if (now < next || !nextSample_.compare_exchange_strong(next, now + kBusySamplePeriodNs,
                                                         std::memory_order_relaxed))
    return busy_.load(std::memory_order_relaxed);
  int64_t total = 0, idle = 0;
  if (!readProcessorTimes(total, idle)) return false;
  const int64_t lastTotal = sampleTotal_.exchange(total, std::memory_order_relaxed);
  const int64_t lastIdle = sampleIdle_.exchange(idle, std::memory_order_relaxed);
  if (lastTotal == 0 || total <= lastTotal) return busy_.load(std::memory_order_relaxed);
  const bool busy = (idle - lastIdle) * 100 < kIdlePercent * (total - lastTotal);
  busy_.store(busy, std::memory_order_relaxed);
  return busy;
}

IoMode PosixFileSystem::ioMode() const { return mode_.load(std::memory_order_relaxed); }

Error PosixFileSystem::absolute(const std::string& path, std::string& out) {
  std::string full;
  if (path.empty() || path[0] != '/') {
    std::string cwd(4096, '\0');
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) return posixError(errno);
      cwd.resize(cwd.size() * 2);
    }
    cwd.resize(std::strlen(cwd.c_str()));
    full = cwd + "/" + path;
  } else {
    full = path;
  }
  out = cleanPosixPath(full);
  return {};
}

Error PosixFileSystem::isDirectory(const std::string& path, bool& isDir) {
  struct stat st;
  if (statPath(path, st) != 0) return posixError(errno);
  isDir = S_ISDIR(st.st_mode);
  return {};
}

std::unique_ptr<DirReader> PosixFileSystem::newReader() {
  return std::make_unique<PosixDirReader>(*this);
}

PseudoMounts PosixFileSystem::pseudoMounts(const std::vector<std::string>& roots) {
  PseudoMounts out;
  // A root inside a pseudo file system is walked as asked, with all of
  // that file system below it.
  std::vector<uint64_t> rootDevices;
  for (const std::string& root : roots) {
    struct stat st;
    if (statPath(root, st) == 0) rootDevices.push_back(static_cast<uint64_t>(st.st_dev));
  }
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options [optional...] - type source ...
    std::istringstream fields(line);
    std::string id, parent, devno, root, mountPoint, field;
    if (!(fields >> id >> parent >> devno >> root >> mountPoint)) continue;
    while (fields >> field && field != "-") {
    }
    std::string type;
    if (!(fields >> type) || !isPseudoFsType(type)) continue;
    std::string mp = unescapeMountPath(mountPoint);
    bool holdsRoot = std::any_of(roots.begin(), roots.end(),
                                 [&](const std::string& r) { return inside(r, mp); });
    if (holdsRoot) continue;
    unsigned major = 0, minor = 0;
    if (std::sscanf(devno.c_str(), "%u:%u", &major, &minor) == 2) {
      const auto device = static_cast<uint64_t>(makedev(major, minor));
      if (std::find(rootDevices.begin(), rootDevices.end(), device) == rootDevices.end())
        out.devices.push_back(device);
    }
    out.paths.push_back(std::move(mp));
  }
  return out;
}

namespace {
// Never destroyed: a search thread may still be walking when the program
// ends (a window closed in the middle of a scan), and must not meet a
// destroyed file system on its way out.
PosixFileSystem& systemPosixFileSystem() {
  static PosixFileSystem* fs = new PosixFileSystem;
  return *fs;
}
}  // namespace

FileSystem& systemFileSystem() { return systemPosixFileSystem(); }

void setSystemIoMode(IoMode mode) { systemPosixFileSystem().setIoMode(mode); }

}  // namespace sizemole
