// Writing a whole file, POSIX: a temporary file beside it, renamed over it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/file.h"
#include "platform/posix.h"
#include "platform/random.h"

namespace sizemole {
namespace {

Error failed(const std::string& path, int err) {
  return Error("cannot write " + path + ": " + posixError(err).message(), posixError(err));
}

// A name for the temporary file in the same directory as `path`, so that
// the rename stays within one file system: ".NAME.sizemole-XXXXXXXX".
std::string temporaryBeside(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  unsigned char bytes[4] = {};
  (void)systemRandom(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag;
  for (unsigned char b : bytes) {
    tag += kHex[b >> 4];
    tag += kHex[b & 0xF];
  }
  return dir + "." + name + ".sizemole-" + tag;
}

}  // namespace

Error writeFileReplacing(const std::string& path, std::string_view data) {
  if (path.empty() || path.back() == '/')
    return Error("cannot write " + path + ": not a file name");
  // A link is followed: its target is what the user meant to replace.
  std::string target = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (real) target = real.get();
  }
  const bool replacing = ::stat(target.c_str(), &st) == 0;
  if (replacing && S_ISDIR(st.st_mode)) return failed(path, EISDIR);

  std::string tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    tmp = temporaryBeside(target);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return failed(path, errno);
  }
  if (fd < 0) return failed(path, EEXIST);

  int err = 0;
  if (replacing && ::fchmod(fd, st.st_mode & 0777) != 0) err = errno;
  for (size_t done = 0; err == 0 && done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno != EINTR) err = errno;
      continue;
    }
    done += size_t(n);
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    return failed(path, err);
  }
  return {};
}

}  // namespace sizemole
