// Real directory trees in a temporary directory, for tests: the POSIX side.
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/tree.h"

namespace sizemole::testing {

namespace {
void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::to_string(errno));
}

void mkdirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) check(false, "mkdir " + part);
    }
  }
}

// Removes every entry of the directory open as `fd` that is not a directory
// and returns the names of its subdirectories, each made accessible (a test
// may have locked it).
std::vector<std::string> clearFiles(int fd) {
  std::vector<std::string> subdirs;
  int listFd = ::dup(fd);
  DIR* d = listFd < 0 ? nullptr : ::fdopendir(listFd);
  if (!d) {
    if (listFd >= 0) ::close(listFd);
    return subdirs;
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (::unlinkat(fd, name.c_str(), 0) == 0) continue;
    if (errno == EISDIR) {
      ::fchmodat(fd, name.c_str(), 0755, 0);
      subdirs.push_back(name);
    }
  }
  ::closedir(d);
  return subdirs;
}

// Removes the tree at `root` relative to descriptors, one level at a time,
// so that neither the depth of the tree nor the length of its paths matters
// and only one directory is open at any moment.
void removeTree(const std::string& root) {
  ::chmod(root.c_str(), 0755);
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<std::vector<std::string>> pending{clearFiles(fd)};
  std::vector<std::string> names;  // the path from the root to fd's directory
  while (!pending.empty()) {
    if (!pending.back().empty()) {
      std::string name = std::move(pending.back().back());
      pending.back().pop_back();
      int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) continue;
      ::close(fd);
      fd = child;
      names.push_back(std::move(name));
      pending.push_back(clearFiles(fd));
      continue;
    }
    pending.pop_back();
    if (names.empty()) break;
    int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = parent;
    if (fd < 0) return;
    ::unlinkat(fd, names.back().c_str(), AT_REMOVEDIR);
    names.pop_back();
  }
  ::close(fd);
  ::rmdir(root.c_str());
}
}  // namespace

std::string memoryTempBase() {
  struct statfs fs;
  if (::statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC && ::access("/dev/shm", W_OK) == 0)
    return "/dev/shm";
  return "";
}

TempTree::TempTree(const std::string& base) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = !base.empty() ? base : tmp && *tmp ? tmp : "/tmp";
  std::string tmpl = dir + "/sizemole-test-XXXXXX";
  check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
  // The tree's own path must hold no link, so resolved and listed paths agree.
  char* real = ::realpath(tmpl.c_str(), nullptr);
  root_ = real;
  std::free(real);
}

TempTree::~TempTree() { removeTree(root_); }

std::string TempTree::path(const std::string& rel) const {
  return rel.empty() ? root_ : root_ + "/" + rel;
}

void TempTree::dir(const std::string& rel) { mkdirs(path(rel)); }

void TempTree::file(const std::string& rel, int64_t size, int64_t mtimeSec, long mtimeNsec) {
  std::string p = path(rel);
  mkdirs(p.substr(0, p.rfind('/')));
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  check(fd >= 0, "create " + p);
  check(::ftruncate(fd, size) == 0, "truncate " + p);
  if (mtimeSec >= 0) {
    struct timespec times[2] = {{mtimeSec, mtimeNsec}, {mtimeSec, mtimeNsec}};
    check(::futimens(fd, times) == 0, "futimens " + p);
  }
  ::close(fd);
}

void TempTree::symlink(const std::string& rel, const std::string& target) {
  std::string p = path(rel);
  mkdirs(p.substr(0, p.rfind('/')));
  check(::symlink(target.c_str(), p.c_str()) == 0, "symlink " + p);
}

void TempTree::setAttributes(const std::string& rel, uint32_t) {
  throw std::logic_error("attribute bits are Windows only: " + rel);
}

void TempTree::chmod(const std::string& rel, unsigned mode) {
  check(::chmod(path(rel).c_str(), mode) == 0, "chmod " + rel);
}

std::string TempTree::chain(const std::string& rel, int depth, const std::string& name,
                            const std::function<void(int, int)>& perLevel) {
  dir(rel);
  int fd = ::open(path(rel).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check(fd >= 0, "open " + rel);
  std::string below;
  for (int level = 1; level <= depth; ++level) {
    check(::mkdirat(fd, name.c_str(), 0755) == 0 || errno == EEXIST, "mkdirat " + name);
    int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(next >= 0, "openat " + name);
    ::close(fd);
    fd = next;
    below += '/';
    below += name;
    if (perLevel) perLevel(fd, level);
  }
  ::close(fd);
  return path(rel) + below;
}

}  // namespace sizemole::testing
