// The file-system seam on Linux: getdents64 listings and fstatat details.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
  return d;
}

class PosixDirReader final : public DirReader {
 public:
  ~PosixDirReader() override { close(); }

  bool open(const std::string& path) override {
    close();
    do {
      fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    } while (fd_ < 0 && errno == EINTR);
    return fd_ >= 0;
  }

  bool identity(std::string& key) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return false;
    key = std::to_string(static_cast<unsigned long long>(st.st_dev));
    key += ':';
    key += std::to_string(static_cast<unsigned long long>(st.st_ino));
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
    if (fd_ >= 0) ::close(fd_);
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

  int fd_ = -1;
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
      "proc",      "sysfs",   "devtmpfs", "devpts",    "cgroup",      "cgroup2",  "debugfs",
      "tracefs",   "securityfs", "pstore", "bpf",       "configfs",    "fusectl",  "mqueue",
      "hugetlbfs", "autofs",  "binfmt_misc", "efivarfs", "nsfs", "rpc_pipefs", "selinuxfs"};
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
    if (::stat(path.c_str(), &st) != 0) return posixError(errno);
    isDir = S_ISDIR(st.st_mode);
    return {};
  }

  std::unique_ptr<DirReader> newReader() override { return std::make_unique<PosixDirReader>(); }

  std::vector<std::string> pseudoMounts(const std::vector<std::string>& roots) override {
    std::vector<std::string> out;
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
      if (!holdsRoot) out.push_back(std::move(mp));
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
