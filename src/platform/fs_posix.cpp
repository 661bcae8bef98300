// The file-system seam on Linux: getdents64 listings and fstatat details.
#include <dirent.h>
#include <fcntl.h>
#include <linux/limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "platform/fs.h"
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

constexpr size_t kListBufferSize = 64 * 1024;
// A buffer grown beyond this for a huge directory is given back afterwards,
// so one such directory does not keep its memory for the rest of the walk.
constexpr size_t kListBufferKeep = 1024 * 1024;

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

// Opens `path` (shorter than PATH_MAX) relative to dirFd. With noLinks, a
// link anywhere along it fails the open with ELOOP and nothing is opened.
int openStep(int dirFd, const char* path, int flags, bool noLinks) {
  if (!noLinks) return retryOpenat(dirFd, path, flags);
  int fd = -1;
  if (!noOpenat2.load(std::memory_order_relaxed)) {
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_NO_SYMLINKS;
    long r;
    do {
      r = ::syscall(SYS_openat2, dirFd, path, &how, sizeof how);
    } while (r < 0 && errno == EINTR);
    if (r >= 0 || (errno != ENOSYS && errno != E2BIG && errno != EPERM)) return static_cast<int>(r);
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

// Directories kept open per reader after they were read, as anchors for
// the next opens (see PosixDirReader::open).
constexpr size_t kKeepOpen = 8;

constexpr int kListFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;

class PosixDirReader final : public DirReader {
 public:
  ~PosixDirReader() override {
    close();
    dropRecent(0);
    for (auto& root : roots_) ::close(root.second);
  }

  // A directory is opened relative to the nearest of the directories this
  // reader read last that is its ancestor below the same root, else
  // relative to the root: in the depth-first order of the walk that is
  // mostly its parent, so an open resolves a name or two however deep the
  // tree, and a path of any length never has to be looked up from the top.
  // Like opening relative to a parent's descriptor, this reads the children
  // of a directory the walk has entered even when that directory was moved
  // away meanwhile; no link is followed on the way either way.
  OpenResult open(const std::string& path, size_t rootLen, bool followLinks) override {
    close();
    keepAncestorsOf(path, rootLen, followLinks);
    fd_ = openFromAnchor(path, rootLen, followLinks);
    if (fd_ < 0 && (errno == EMFILE || errno == ENFILE) && recentCount_ > 0) {
      // The directories kept open hold descriptors that a walk with very
      // many workers may need.
      dropRecent(0);
      fd_ = openFromAnchor(path, rootLen, followLinks);
    }
    if (fd_ >= 0) {
      current_.assign(path);
      currentRootLen_ = rootLen;
      currentFollowed_ = followLinks;
      return OpenResult::Opened;
    }
    return !followLinks && errno == ELOOP ? OpenResult::Link : OpenResult::Failed;
  }

  bool identity(DirIdentity& id) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return false;
    id.key = std::to_string(static_cast<unsigned long long>(st.st_dev));
    id.key += ':';
    id.key += std::to_string(static_cast<unsigned long long>(st.st_ino));
    id.device = static_cast<uint64_t>(st.st_dev);
    return true;
  }

  bool readAll() override {
    used_ = 0;
    pos_ = 0;
    if (!buf_) {
      cap_ = kListBufferSize;
      buf_ = std::make_unique<char[]>(cap_);
    }
    for (;;) {
      // getdents64 needs room for at least one whole record.
      if (cap_ - used_ < 4096) grow();
      long n = ::syscall(SYS_getdents64, fd_, buf_.get() + used_, cap_ - used_);
      if (n < 0) {
        if (errno == EINTR) continue;
        used_ = 0;
        return false;
      }
      if (n == 0) return true;
      used_ += static_cast<size_t>(n);
    }
  }

  bool next(ListedEntry& e) override {
    while (pos_ < used_) {
      auto* d = reinterpret_cast<LinuxDirent64*>(buf_.get() + pos_);
      pos_ += d->d_reclen;
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      cur_ = name;
      haveStat_ = false;
      statFailed_ = false;
      unsigned char type = d->d_type;
      if (type == DT_UNKNOWN) {
        // The file system does not type its entries: ask once, keep the
        // answer for details().
        if (::fstatat(fd_, name, &st_, AT_SYMLINK_NOFOLLOW) == 0) {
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
    if (!haveStat_) {
      if (statFailed_ || ::fstatat(fd_, cur_, &st_, AT_SYMLINK_NOFOLLOW) != 0) return false;
    }
    out = detailsOf(st_);
    return true;
  }

  bool target(EntryDetails& out) override {
    struct stat st;
    if (::fstatat(fd_, cur_, &st, 0) != 0) return false;
    out = detailsOf(st);
    return true;
  }

  void close() override {
    if (fd_ >= 0) {
      // Kept as the deepest anchor; open() has left only its ancestors.
      if (recentCount_ == kKeepOpen) {
        ::close(recent_[0].fd);
        std::rotate(recent_.begin(), recent_.begin() + 1, recent_.end());
        --recentCount_;
      }
      Recent& r = recent_[recentCount_++];
      r.path.swap(current_);
      r.rootLen = currentRootLen_;
      r.followed = currentFollowed_;
      r.fd = fd_;
    }
    fd_ = -1;
    used_ = pos_ = 0;
    if (cap_ > kListBufferKeep) {
      buf_.reset();
      cap_ = 0;
    }
  }

 private:
  void grow() {
    size_t cap = cap_ * 2;
    auto bigger = std::make_unique<char[]>(cap);
    std::memcpy(bigger.get(), buf_.get(), used_);
    buf_ = std::move(bigger);
    cap_ = cap;
  }

  // Closes the kept directories from position `from` on.
  void dropRecent(size_t from) {
    while (recentCount_ > from) ::close(recent_[--recentCount_].fd);
  }

  // Keeps of the directories read last only those that are ancestors of
  // `path` below the same root, reached without links unless they are
  // followed now.
  void keepAncestorsOf(const std::string& path, size_t rootLen, bool followLinks) {
    while (recentCount_ > 0) {
      const Recent& r = recent_[recentCount_ - 1];
      if (r.rootLen == rootLen && (followLinks || !r.followed) && r.path.size() < path.size() &&
          path.compare(0, r.path.size(), r.path) == 0 &&
          (r.path.back() == '/' || path[r.path.size()] == '/'))
        return;
      ::close(recent_[--recentCount_].fd);
    }
  }

  // Opens path for listing relative to the deepest kept ancestor, or to the
  // root; -1 with errno set on failure.
  int openFromAnchor(const std::string& path, size_t rootLen, bool followLinks) {
    int dirFd;
    size_t start;
    if (recentCount_ > 0) {
      dirFd = recent_[recentCount_ - 1].fd;
      start = recent_[recentCount_ - 1].path.size();
    } else {
      dirFd = rootFor(path, rootLen);
      if (dirFd < 0) return -1;
      start = rootLen;
    }
    if (start < path.size() && path[start] == '/') ++start;
    if (start >= path.size()) return retryOpenat(dirFd, ".", kListFlags);
    return openPath(dirFd, path.c_str() + start, path.size() - start, kListFlags, !followLinks);
  }

  // The descriptor of the search root path[0, rootLen), opened (links
  // followed) the first time this reader meets it and kept until the reader
  // goes; -1 when it cannot be opened.
  int rootFor(const std::string& path, size_t rootLen) {
    for (const auto& root : roots_)
      if (root.first.size() == rootLen && path.compare(0, rootLen, root.first) == 0)
        return root.second;
    std::string root = path.substr(0, rootLen);
    int fd = openPath(AT_FDCWD, root.c_str(), root.size(), O_PATH | O_DIRECTORY | O_CLOEXEC, false);
    if (fd >= 0) roots_.emplace_back(std::move(root), fd);
    return fd;
  }

  struct Recent {
    std::string path;
    size_t rootLen = 0;
    bool followed = false;  // opened with links followed
    int fd = -1;
  };

  int fd_ = -1;
  std::string current_;  // the path of fd_
  size_t currentRootLen_ = 0;
  bool currentFollowed_ = false;
  // Directories read last, each an ancestor of the next, the deepest last.
  std::array<Recent, kKeepOpen> recent_;
  size_t recentCount_ = 0;
  std::vector<std::pair<std::string, int>> roots_;
  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0, used_ = 0, pos_ = 0;
  const char* cur_ = nullptr;
  struct stat st_;
  bool haveStat_ = false, statFailed_ = false;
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

class PosixFileSystem final : public FileSystem {
 public:
  char separator() const override { return '/'; }

  Error absolute(const std::string& path, std::string& out) override {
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

  Error isDirectory(const std::string& path, bool& isDir) override {
    struct stat st;
    if (statPath(path, st) != 0) return posixError(errno);
    isDir = S_ISDIR(st.st_mode);
    return {};
  }

  std::unique_ptr<DirReader> newReader() override { return std::make_unique<PosixDirReader>(); }

  PseudoMounts pseudoMounts(const std::vector<std::string>& roots) override {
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
};

}  // namespace

FileSystem& systemFileSystem() {
  static PosixFileSystem fs;
  return fs;
}

}  // namespace sizemole
