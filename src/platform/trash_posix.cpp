// The freedesktop.org trash (Trash specification 1.0) on Linux.
//
// A file moves by one renameat2 from its directory into files/ of the trash
// on its own file system: the home trash for files on the home trash's file
// system, else $topdir/.Trash/$uid (when .Trash is a sticky directory, not a
// link) or $topdir/.Trash-$uid of the file's mount. Its .trashinfo is
// reserved with O_EXCL and written first, and removed again whenever the
// file does not move, so that info/ never names a file that is not there.
// Everything below a trash directory is opened without following links.
//
// Each file's directory is opened once and the file is checked with fstatat
// relative to it, right before the rename, which names it relative to the
// same descriptor: a directory swapped since the check cannot redirect it.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "platform/posix.h"
#include "platform/trash.h"

namespace sizemole {
namespace {

// Closes a descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

std::string errnoText(int err) { return posixError(err).message(); }

TrashOutcome outcome(TrashOutcome::Status status, std::string reason) {
  return {status, std::move(reason)};
}

TrashOutcome changed() {
  return outcome(TrashOutcome::Status::Changed, std::string(kChangedSinceSearch));
}

TrashOutcome failed(int err) {
  return outcome(TrashOutcome::Status::Failed, "cannot move it: " + errnoText(err));
}

// Whether `st` (not following a link) is the file the search saw.
bool sameFile(const struct stat& st, const TrashFile& f) {
  return f.identity.Known && S_ISREG(st.st_mode) &&
         static_cast<uint64_t>(st.st_dev) == f.identity.Device &&
         static_cast<uint64_t>(st.st_ino) == f.identity.File && st.st_size == f.identity.Length &&
         f.modTime.set && st.st_mtim.tv_sec == f.modTime.sec &&
         st.st_mtim.tv_nsec == f.modTime.nsec;
}

int openDir(int at, const char* path, int flags) {
  int fd;
  do {
    fd = ::openat(at, path, flags | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The directory `name` in `at`, made with mode 0700 when missing; never
// through a link.
int makeOrOpenDir(int at, const char* name) {
  if (::mkdirat(at, name, 0700) != 0 && errno != EEXIST) return -1;
  return openDir(at, name, O_RDONLY | O_NOFOLLOW);
}

// Writes all of `text`; false with errno set when it cannot.
bool writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

LocalDateTime localNow() {
  const std::time_t now = std::time(nullptr);
  struct tm tm {};
  ::localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// An opened trash directory, ready for entries.
struct OpenTrash {
  Fd files, info;
  std::string topdir;  // empty for the home trash
  dev_t device = 0;    // of files/
};

// One batch of moves: what it learns about trash directories, top
// directories and the home trash is kept for the batch and no longer.
class Session {
 public:
  Session() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    std::string homeDir = home ? home : "";
    if (homeDir.empty()) {
      struct passwd pw, *found = nullptr;
      char buf[4096];
      if (::getpwuid_r(::geteuid(), &pw, buf, sizeof buf, &found) == 0 && found)
        homeDir = found->pw_dir;
    }
    homeTrash_ = homeTrashDir(xdg ? xdg : "", homeDir);
    uid_ = ::geteuid();
  }

  TrashOutcome move(const TrashFile& f) {
    const size_t slash = f.path.rfind('/');
    if (f.path.empty() || f.path[0] != '/' || slash + 1 >= f.path.size()) return changed();
    const std::string name = f.path.substr(slash + 1);
    if (name == "." || name == "..") return changed();

    const std::string parent = parentOf(f.path);
    Fd dir(openDir(AT_FDCWD, parent.c_str(), O_PATH));
    if (!dir.valid()) {
      if (errno == ENOENT || errno == ENOTDIR) return changed();
      return failed(errno);
    }
    struct stat st;
    if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return changed();
      return failed(errno);
    }
    if (!sameFile(st, f)) {
      // A result reached through a link at its end (links followed) names
      // the link, which the search saw only as its target.
      struct stat target;
      if (S_ISLNK(st.st_mode) && ::fstatat(dir.get(), name.c_str(), &target, 0) == 0 &&
          sameFile(target, f))
        return outcome(TrashOutcome::Status::Changed,
                       "a link to the file the search saw: only the file itself can be moved");
      return changed();
    }

    std::string realDir;
    if (!realPathOf(dir.get(), parent, realDir)) return failed(errno);

    // The home trash for a file on its file system; else, or when the rename
    // cannot reach it (another mount of that file system), the trash of the
    // file's own mount.
    std::vector<TrashCandidate> candidates;
    const bool onHome = homeDevice() && *homeDevice() == st.st_dev;
    bool topdirAdded = false;
    auto addTopdir = [&] {
      const std::string top = topdirOf(realDir, st.st_dev);
      for (TrashCandidate& c : trashCandidates(false, "", top, sharedTrashAt(top), uid_))
        candidates.push_back(std::move(c));
      topdirAdded = true;
    };
    if (onHome) {
      candidates = trashCandidates(true, homeTrash_, "", SharedTrash::Absent, uid_);
    } else {
      addTopdir();
    }
    std::string why;
    for (size_t i = 0; i < candidates.size(); ++i) {
      OpenTrash* trash = open(candidates[i], why);
      if (!trash) continue;
      bool crossDevice = trash->device != st.st_dev;
      if (!crossDevice) {
        TrashOutcome out = moveInto(*trash, dir.get(), name, realDir, f, crossDevice);
        if (!crossDevice) return out;
      }
      why = errnoText(EXDEV);
      if (!topdirAdded) addTopdir();
    }
    return outcome(TrashOutcome::Status::NoTrash, noTrashReason(why));
  }

 private:
  // The real path of the open directory `fd`, found at `path`: links
  // resolved. False with errno set when it cannot be told.
  static bool realPathOf(int fd, const std::string& path, std::string& out) {
    char link[64], buf[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, buf, sizeof buf);
    if (n > 0 && n < static_cast<ssize_t>(sizeof buf) && buf[0] == '/') {
      out.assign(buf, static_cast<size_t>(n));
      return true;
    }
    // No /proc: the same, by the path.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return false;
    out = real.get();
    return true;
  }

  // The device of the home trash, or of its nearest existing parent while
  // it does not exist yet; none without a home trash.
  const std::optional<dev_t>& homeDevice() {
    if (!homeDeviceKnown_) {
      homeDeviceKnown_ = true;
      for (std::string p = homeTrash_; !p.empty();) {
        struct stat st;
        if (::stat(p.c_str(), &st) == 0) {
          homeDevice_ = st.st_dev;
          break;
        }
        if (p == "/" || (errno != ENOENT && errno != ENOTDIR)) break;
        p = parentOf(p);
      }
    }
    return homeDevice_;
  }

  // The top directory of the file system of `realDir` (on `device`): the
  // highest directory above it on the same device that is not above a mount
  // point listed in /proc/self/mountinfo.
  std::string topdirOf(const std::string& realDir, dev_t device) {
    auto known = topdirs_.find(realDir);
    if (known != topdirs_.end()) return known->second;
    if (!mountsRead_) {
      mountsRead_ = true;
      std::ifstream in("/proc/self/mountinfo");
      std::stringstream text;
      text << in.rdbuf();
      for (std::string& p : mountPointsOf(text.str())) mounts_.insert(std::move(p));
    }
    std::string cur = realDir;
    while (cur != "/" && !mounts_.count(cur)) {
      const std::string up = parentOf(cur);
      struct stat st;
      if (::stat(up.c_str(), &st) != 0 || st.st_dev != device) break;
      cur = up;
    }
    topdirs_[realDir] = cur;
    return cur;
  }

  static SharedTrash sharedTrashAt(const std::string& topdir) {
    const std::string path = (topdir == "/" ? "" : topdir) + "/.Trash";
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return SharedTrash::Absent;
    if (S_ISLNK(st.st_mode)) return SharedTrash::Link;
    if (!S_ISDIR(st.st_mode)) return SharedTrash::NotDirectory;
    if (!(st.st_mode & S_ISVTX)) return SharedTrash::NotSticky;
    return SharedTrash::Usable;
  }

  // The trash directory of a candidate, opened (made where missing) and
  // checked; null with `why` set when it cannot be had.
  OpenTrash* open(const TrashCandidate& c, std::string& why) {
    auto it = open_.find(c.dir);
    if (it != open_.end()) {
      if (!it->second.first) why = it->second.second;
      return it->second.first.get();
    }
    std::string reason;
    std::unique_ptr<OpenTrash> t = openTrash(c, reason);
    if (!t) why = reason;
    auto& slot = open_[c.dir];
    slot.first = std::move(t);
    slot.second = reason;
    return slot.first.get();
  }

  std::unique_ptr<OpenTrash> openTrash(const TrashCandidate& c, std::string& why) {
    Fd trash;
    if (c.topdir.empty()) {
      // The home trash and the folders above it, made as the XDG base
      // directory rules say (0700). The user's own links are followed.
      trash.reset(openDir(AT_FDCWD, c.dir.c_str(), O_RDONLY));
      if (!trash.valid() && errno == ENOENT) {
        for (size_t at = 1; at != std::string::npos;) {
          at = c.dir.find('/', at + 1);
          const std::string prefix = c.dir.substr(0, at);
          if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) break;
        }
        trash.reset(openDir(AT_FDCWD, c.dir.c_str(), O_RDONLY));
      }
      if (!trash.valid()) {
        why = errnoText(errno);
        return nullptr;
      }
    } else {
      Fd top(openDir(AT_FDCWD, c.topdir.c_str(), O_PATH));
      if (!top.valid()) {
        why = errnoText(errno);
        return nullptr;
      }
      const std::string own = c.dir.substr(c.dir.rfind('/') + 1);
      if (c.shared) {
        // .Trash again, now through a descriptor: a directory, no link,
        // sticky; then $uid inside it.
        Fd shared(openDir(top.get(), ".Trash", O_RDONLY | O_NOFOLLOW));
        struct stat st;
        if (!shared.valid() || ::fstat(shared.get(), &st) != 0 || !(st.st_mode & S_ISVTX)) {
          why = "its .Trash folder fails the checks";
          return nullptr;
        }
        trash.reset(makeOrOpenDir(shared.get(), own.c_str()));
      } else {
        trash.reset(makeOrOpenDir(top.get(), own.c_str()));
      }
      if (!trash.valid()) {
        why = errno == ELOOP || errno == ENOTDIR ? c.dir + " is not a folder" : errnoText(errno);
        return nullptr;
      }
      struct stat st;
      if (::fstat(trash.get(), &st) != 0 || st.st_uid != uid_) {
        why = c.dir + " belongs to another user";
        return nullptr;
      }
    }
    auto t = std::make_unique<OpenTrash>();
    t->files.reset(makeOrOpenDir(trash.get(), "files"));
    if (t->files.valid()) t->info.reset(makeOrOpenDir(trash.get(), "info"));
    struct stat st;
    if (!t->files.valid() || !t->info.valid() || ::fstat(t->files.get(), &st) != 0) {
      why = errno == ELOOP || errno == ENOTDIR ? c.dir + " holds a link or file where a folder goes"
                                               : errnoText(errno);
      return nullptr;
    }
    t->device = st.st_dev;
    t->topdir = c.topdir;
    return t;
  }

  // Reserves the entry, checks the file once more and renames it into the
  // trash. `crossDevice` is set, with nothing done, when the rename cannot
  // reach this trash (another mount of the same file system).
  TrashOutcome moveInto(OpenTrash& t, int dir, const std::string& name, const std::string& realDir,
                        const TrashFile& f, bool& crossDevice) {
    const std::string original =
        trashInfoPath((realDir == "/" ? std::string() : realDir) + "/" + name, t.topdir);
    const std::string text = trashInfoText(original, localNow());
    for (unsigned attempt = 1; attempt <= kMaxAttempts; ++attempt) {
      const std::string entry = trashEntryName(name, attempt);
      const std::string infoName = entry + ".trashinfo";
      Fd info(::openat(t.info.get(), infoName.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (!info.valid()) {
        if (errno == EEXIST) continue;
        return outcome(TrashOutcome::Status::NoTrash, noTrashReason(errnoText(errno)));
      }
      auto unreserve = [&] { ::unlinkat(t.info.get(), infoName.c_str(), 0); };
      struct stat st;
      if (::fstatat(t.files.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        unreserve();  // files/ holds a stray entry of that name
        continue;
      }
      if (!writeAll(info.get(), text) || ::close(info.release()) != 0) {
        const int err = errno;
        unreserve();
        return outcome(TrashOutcome::Status::NoTrash, noTrashReason(errnoText(err)));
      }
      if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !sameFile(st, f)) {
        unreserve();
        return changed();
      }
      int rc = ::renameat2(dir, name.c_str(), t.files.get(), entry.c_str(), RENAME_NOREPLACE);
      if (rc != 0 && (errno == EINVAL || errno == ENOSYS))
        rc = ::renameat(dir, name.c_str(), t.files.get(), entry.c_str());  // checked free above
      if (rc == 0) return outcome(TrashOutcome::Status::Moved, "");
      const int err = errno;
      unreserve();
      if (err == EEXIST) continue;
      if (err == EXDEV) {
        crossDevice = true;
        return {};
      }
      if (err == ENOENT) return changed();
      return failed(err);
    }
    return outcome(TrashOutcome::Status::NoTrash,
                   noTrashReason("no free name for " + name + " in its files folder"));
  }

  static constexpr unsigned kMaxAttempts = 10000;

  std::string homeTrash_;
  uid_t uid_ = 0;
  bool homeDeviceKnown_ = false;
  std::optional<dev_t> homeDevice_;
  bool mountsRead_ = false;
  std::set<std::string> mounts_;
  std::map<std::string, std::string> topdirs_;
  // Each trash directory tried, by path: open, or why not.
  std::map<std::string, std::pair<std::unique_ptr<OpenTrash>, std::string>> open_;
};

class PosixTrash final : public Trash {
 public:
  std::string placeName() const override { return "Trash"; }

  std::vector<TrashOutcome> moveToTrash(const std::vector<TrashFile>& files) override {
    std::lock_guard<std::mutex> lock(mu_);
    Session session;
    std::vector<TrashOutcome> out;
    out.reserve(files.size());
    for (const TrashFile& f : files) out.push_back(session.move(f));
    return out;
  }

 private:
  std::mutex mu_;
};

}  // namespace

Trash& systemTrash() {
  static PosixTrash trash;
  return trash;
}

}  // namespace sizemole
