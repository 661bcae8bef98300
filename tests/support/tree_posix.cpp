// Real directory trees in a temporary directory, for tests: the POSIX side.
#include "support/tree.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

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

int removeOne(const char* path, const struct stat*, int, struct FTW*) {
  ::chmod(path, 0755);  // a test may have left it unreadable
  return ::remove(path);
}

int unlockOne(const char* path, const struct stat* st, int type, struct FTW*) {
  if (type == FTW_D || type == FTW_DNR) ::chmod(path, 0755);
  (void)st;
  return 0;
}
}  // namespace

TempTree::TempTree() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/sizemole-test-XXXXXX";
  check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
  // The tree's own path must hold no link, so resolved and listed paths agree.
  char* real = ::realpath(tmpl.c_str(), nullptr);
  root_ = real;
  std::free(real);
}

TempTree::~TempTree() {
  ::nftw(root_.c_str(), unlockOne, 64, FTW_PHYS);
  ::nftw(root_.c_str(), removeOne, 64, FTW_DEPTH | FTW_PHYS);
}

std::string TempTree::path(const std::string& rel) const { return rel.empty() ? root_ : root_ + "/" + rel; }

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

}  // namespace sizemole::testing
