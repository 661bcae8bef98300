// floor: the least work a parallel walk of a directory tree can do on Linux.
//
// Usage: floor [-total] -workers N ROOT
//
// The benchmarks compare the walker with this program. It shares the walker's
// scheme and does nothing else: N threads take directory paths from one
// last-in first-out stack guarded by one mutex and condition variable, with a
// pending count of directories queued or being read. A worker waits while the
// stack is empty and work is pending, and the walk is over when the pending
// count reaches zero (the last finisher wakes everyone).
//
// Per directory: open it relative to the nearest of the directories this
// thread read last that is its ancestor (up to 8 are kept open; in the
// depth-first order that is mostly its parent, so an open resolves one name),
// else by its path (a path of PATH_MAX bytes or more a run of whole
// components at a time, each run shorter, through O_PATH descriptors closed at
// once); getdents64 into a large buffer until the end (every
// entry read before any is looked at), then per entry: a subdirectory is
// pushed as a joined path and costs nothing more; a symbolic link costs
// nothing (it is not followed); any other entry, and an entry the listing
// leaves untyped, costs one fstatat without following links, and a
// non-directory's size is added to a thread-local total. Totals are added to
// shared atomics once per thread.
//
// With -total, one line of counters goes to standard error; otherwise there
// is no output.
#include <dirent.h>
#include <fcntl.h>
#include <linux/limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The record getdents64 fills in (not declared by every C library).
struct LinuxDirent64 {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

constexpr size_t kInitialBuffer = size_t{1} << 16;
constexpr size_t kMinFree = size_t{1} << 15;  // grow the buffer below this much room

// Opens the directory path[at..] relative to dirFd, also when that is
// PATH_MAX bytes or more.
int openDirAt(int dirFd, const std::string& path, size_t at) {
  int fd = dirFd;
  std::string run;
  while (path.size() - at >= PATH_MAX) {
    const size_t cut = path.rfind('/', at + PATH_MAX - 2);
    if (cut == std::string::npos || cut <= at) break;
    run.assign(path, at, cut - at);
    const int next = openat(fd, run.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd != dirFd) close(fd);
    if (next < 0) return -1;
    fd = next;
    at = cut + 1;
  }
  const int out = openat(fd, path.c_str() + at, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd != dirFd) close(fd);
  return out;
}

// The directories one thread read last, kept open, each an ancestor of the
// next.
class Anchors {
 public:
  ~Anchors() {
    for (const Kept& k : kept_) close(k.fd);
  }

  // Opens path relative to its nearest kept ancestor, else by the path.
  int open(const std::string& path) {
    while (!kept_.empty()) {
      const std::string& a = kept_.back().path;
      if (a.size() < path.size() && path.compare(0, a.size(), a) == 0 &&
          (a.back() == '/' || path[a.size()] == '/'))
        return openDirAt(kept_.back().fd, path, a.size() + (a.back() == '/' ? 0 : 1));
      close(kept_.back().fd);
      kept_.pop_back();
    }
    return openDirAt(AT_FDCWD, path, 0);
  }

  // Keeps the directory just read, open as fd, instead of closing it.
  void keep(std::string&& path, int fd) {
    if (kept_.size() == kKeep) {
      close(kept_.front().fd);
      kept_.erase(kept_.begin());
    }
    kept_.push_back({std::move(path), fd});
  }

 private:
  static constexpr size_t kKeep = 8;
  struct Kept {
    std::string path;
    int fd;
  };
  std::vector<Kept> kept_;
};

struct Totals {
  int64_t dirs = 0;
  int64_t files = 0;
  int64_t bytes = 0;
  int64_t errors = 0;
};

class Walk {
 public:
  explicit Walk(std::string root) {
    stack_.push_back(std::move(root));
    pending_ = 1;
  }

  void worker() {
    Totals local;
    std::vector<char> buffer(kInitialBuffer);
    Anchors anchors;
    std::string path;
    while (pop(path)) {
      scan(path, buffer, anchors, local);
      done();
    }
    dirs_.fetch_add(local.dirs, std::memory_order_relaxed);
    files_.fetch_add(local.files, std::memory_order_relaxed);
    bytes_.fetch_add(local.bytes, std::memory_order_relaxed);
    errors_.fetch_add(local.errors, std::memory_order_relaxed);
  }

  Totals totals() const { return {dirs_.load(), files_.load(), bytes_.load(), errors_.load()}; }

 private:
  void push(std::string path) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stack_.push_back(std::move(path));
      ++pending_;
    }
    work_.notify_one();
  }

  // Takes the most recently pushed path; false when the walk is over.
  bool pop(std::string& path) {
    std::unique_lock<std::mutex> lock(mu_);
    work_.wait(lock, [this] { return !stack_.empty() || pending_ == 0; });
    if (stack_.empty()) return false;
    path = std::move(stack_.back());
    stack_.pop_back();
    return true;
  }

  void done() {
    std::lock_guard<std::mutex> lock(mu_);
    if (--pending_ == 0) work_.notify_all();
  }

  // Reads the directory `path`; it ends up kept in `anchors`.
  void scan(std::string& path, std::vector<char>& buffer, Anchors& anchors, Totals& t) {
    const int fd = anchors.open(path);
    if (fd < 0) {
      ++t.errors;
      return;
    }
    size_t used = 0;
    for (;;) {
      if (buffer.size() - used < kMinFree) buffer.resize(buffer.size() * 2);
      const long n = syscall(SYS_getdents64, fd, buffer.data() + used, buffer.size() - used);
      if (n < 0) {
        ++t.errors;
        close(fd);
        return;
      }
      if (n == 0) break;
      used += static_cast<size_t>(n);
    }
    ++t.dirs;
    struct stat st;
    for (size_t off = 0; off < used;) {
      const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer.data() + off);
      off += entry->d_reclen;
      const char* name = entry->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      unsigned char type = entry->d_type;
      if (type == DT_LNK) continue;
      if (type != DT_DIR) {
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          ++t.errors;
          continue;
        }
        if (type == DT_UNKNOWN) {
          if (S_ISLNK(st.st_mode)) continue;
          if (S_ISDIR(st.st_mode)) type = DT_DIR;
        }
      }
      if (type == DT_DIR) {
        std::string sub;
        sub.reserve(path.size() + 1 + std::strlen(name));
        sub.append(path);
        if (sub.back() != '/') sub += '/';
        sub += name;
        push(std::move(sub));
        continue;
      }
      ++t.files;
      t.bytes += st.st_size;
    }
    anchors.keep(std::move(path), fd);
  }

  std::mutex mu_;
  std::condition_variable work_;
  std::vector<std::string> stack_;
  int64_t pending_ = 0;

  std::atomic<int64_t> dirs_{0};
  std::atomic<int64_t> files_{0};
  std::atomic<int64_t> bytes_{0};
  std::atomic<int64_t> errors_{0};
};

int usage() {
  std::fprintf(stderr, "usage: floor [-total] -workers N ROOT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  long workers = 1;
  bool total = false;
  const char* root = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-total") {
      total = true;
    } else if (arg == "-workers" && i + 1 < argc) {
      char* end = nullptr;
      workers = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || workers < 1 || workers > 1024) return usage();
    } else if (root == nullptr && (arg.empty() || arg[0] != '-')) {
      root = argv[i];
    } else {
      return usage();
    }
  }
  if (root == nullptr) return usage();

  Walk walk(root);
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(workers));
  for (long i = 0; i < workers; ++i) threads.emplace_back([&walk] { walk.worker(); });
  for (auto& t : threads) t.join();

  if (total) {
    const Totals t = walk.totals();
    std::fprintf(stderr,
                 "floor: dirs %" PRId64 " files %" PRId64 " bytes %" PRId64 " errors %" PRId64 "\n",
                 t.dirs, t.files, t.bytes, t.errors);
  }
  return 0;
}
