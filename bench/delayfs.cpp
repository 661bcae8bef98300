// delayfs: a directory passed through FUSE with a fixed wait in every call
// that a network drive sends over the wire, for measuring walks at latency.
//
// Usage: delayfs [-delay MS] [-threads N] SOURCE MOUNTPOINT
//
// Mounts SOURCE read-only at MOUNTPOINT and stays in the foreground until
// unmounted (umount MOUNTPOINT, or fusermount3 -u) or interrupted. Every
// lookup, getattr, open, opendir and readdir request first waits MS
// milliseconds (1 by default; fractions allowed, 0 for none), then is
// answered from SOURCE. Requests are served by up to N threads at once (256
// by default), so parallel requests overlap as they do on NFS or SMB; a
// walk with more calls in flight than N waits for a free thread.
//
// The kernel keeps looked-up entries and attributes for one second, as
// libfuse does by default, and caches no listing: reading a directory again
// costs its readdir requests again. readdir answers in pieces of one kernel
// buffer, each a request of its own, as a network file system reads a large
// directory in several round trips.
#define FUSE_USE_VERSION 312

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

int sourceFd = -1;
timespec delay{0, 1000000};

// Waits the fixed delay of one round trip.
void roundTrip() {
  if (delay.tv_sec == 0 && delay.tv_nsec == 0) return;
  timespec left = delay;
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

// The path below SOURCE of a path FUSE gives ("/" for the mount's root).
const char* below(const char* path) { return path[1] == '\0' ? "." : path + 1; }

// An open directory: its stream, and the entry read but not yet passed on
// when the last reply was full.
struct OpenDir {
  DIR* dir = nullptr;
  dirent* held = nullptr;
  off_t offset = 0;
};

OpenDir* openDirOf(const fuse_file_info* fi) { return reinterpret_cast<OpenDir*>(fi->fh); }

void* init(fuse_conn_info* conn, fuse_config* cfg) {
  (void)conn;
  cfg->use_ino = 1;
  cfg->entry_timeout = 1.0;
  cfg->attr_timeout = 1.0;
  cfg->negative_timeout = 0;
  return nullptr;
}

int getattr(const char* path, struct stat* st, fuse_file_info* fi) {
  roundTrip();
  int r = fi != nullptr ? fstat(static_cast<int>(fi->fh), st)
                        : fstatat(sourceFd, below(path), st, AT_SYMLINK_NOFOLLOW);
  return r == 0 ? 0 : -errno;
}

int readlink(const char* path, char* buf, size_t size) {
  ssize_t n = readlinkat(sourceFd, below(path), buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

int opendir(const char* path, fuse_file_info* fi) {
  roundTrip();
  int fd = openat(sourceFd, below(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  auto* d = new OpenDir;
  d->dir = fdopendir(fd);
  if (d->dir == nullptr) {
    int err = errno;
    close(fd);
    delete d;
    return -err;
  }
  fi->fh = reinterpret_cast<uint64_t>(d);
  return 0;
}

int readdir(const char* path, void* buf, fuse_fill_dir_t filler, off_t offset, fuse_file_info* fi,
            fuse_readdir_flags flags) {
  (void)path;
  (void)flags;
  roundTrip();
  OpenDir* d = openDirOf(fi);
  if (offset != d->offset) {
    seekdir(d->dir, offset);
    d->held = nullptr;
    d->offset = offset;
  }
  for (;;) {
    if (d->held == nullptr) {
      errno = 0;
      d->held = ::readdir(d->dir);
      if (d->held == nullptr) return errno != 0 ? -errno : 0;
    }
    struct stat st {};
    st.st_ino = d->held->d_ino;
    st.st_mode = static_cast<mode_t>(d->held->d_type) << 12;
    const off_t next = telldir(d->dir);
    if (filler(buf, d->held->d_name, &st, next, static_cast<fuse_fill_dir_flags>(0))) return 0;
    d->held = nullptr;
    d->offset = next;
  }
}

int releasedir(const char* path, fuse_file_info* fi) {
  (void)path;
  OpenDir* d = openDirOf(fi);
  closedir(d->dir);
  delete d;
  return 0;
}

int open(const char* path, fuse_file_info* fi) {
  roundTrip();
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  int fd = openat(sourceFd, below(path), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int read(const char* path, char* buf, size_t size, off_t offset, fuse_file_info* fi) {
  (void)path;
  ssize_t n = pread(static_cast<int>(fi->fh), buf, size, offset);
  return n < 0 ? -errno : static_cast<int>(n);
}

int release(const char* path, fuse_file_info* fi) {
  (void)path;
  close(static_cast<int>(fi->fh));
  return 0;
}

int statfs(const char* path, struct statvfs* st) {
  (void)path;
  return fstatvfs(sourceFd, st) == 0 ? 0 : -errno;
}

int usage() {
  std::fprintf(stderr, "usage: delayfs [-delay MS] [-threads N] SOURCE MOUNTPOINT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  double delayMs = 1;
  long threads = 256;
  const char* source = nullptr;
  const char* mountPoint = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    char* end = nullptr;
    if (arg == "-delay" && i + 1 < argc) {
      delayMs = std::strtod(argv[++i], &end);
      if (*end != '\0' || !(delayMs >= 0 && delayMs <= 60000)) return usage();
    } else if (arg == "-threads" && i + 1 < argc) {
      threads = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || threads < 1 || threads > 4096) return usage();
    } else if (!arg.empty() && arg[0] != '-' && source == nullptr) {
      source = argv[i];
    } else if (!arg.empty() && arg[0] != '-' && mountPoint == nullptr) {
      mountPoint = argv[i];
    } else {
      return usage();
    }
  }
  if (source == nullptr || mountPoint == nullptr) return usage();
  const auto ns = static_cast<long long>(delayMs * 1e6);
  delay.tv_sec = static_cast<time_t>(ns / 1000000000);
  delay.tv_nsec = static_cast<long>(ns % 1000000000);

  sourceFd = ::open(source, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (sourceFd < 0) {
    std::fprintf(stderr, "delayfs: %s: %s\n", source, std::strerror(errno));
    return 1;
  }

  fuse_operations ops{};
  ops.init = init;
  ops.getattr = getattr;
  ops.readlink = readlink;
  ops.opendir = opendir;
  ops.readdir = readdir;
  ops.releasedir = releasedir;
  ops.open = open;
  ops.read = read;
  ops.release = release;
  ops.statfs = statfs;

  char* fuseArgv[] = {argv[0], const_cast<char*>("-o"),
                      const_cast<char*>("ro,fsname=delayfs,subtype=delayfs"), nullptr};
  fuse_args args = FUSE_ARGS_INIT(3, fuseArgv);
  fuse* fs = fuse_new(&args, &ops, sizeof ops, nullptr);
  if (fs == nullptr) return 1;
  int status = 1;
  if (fuse_mount(fs, mountPoint) == 0) {
    fuse_session* session = fuse_get_session(fs);
    if (fuse_set_signal_handlers(session) == 0) {
      fuse_loop_config* config = fuse_loop_cfg_create();
      fuse_loop_cfg_set_max_threads(config, static_cast<unsigned>(threads));
      fuse_loop_cfg_set_idle_threads(config, static_cast<unsigned>(threads));
      status = fuse_loop_mt(fs, config) == 0 ? 0 : 1;
      fuse_loop_cfg_destroy(config);
      fuse_remove_signal_handlers(session);
    }
    fuse_unmount(fs);
  }
  fuse_destroy(fs);
  return status;
}
