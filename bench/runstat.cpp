// runstat: runs one command and records its wall time, CPU time and peak memory.
//
// Usage: runstat OUTFILE COMMAND [ARG...]
//
// Starts COMMAND (looked up on PATH) with this program's standard streams,
// waits for it and appends one line to OUTFILE:
//
//   wall_seconds user_seconds system_seconds max_rss_kib exit_status
//
// The CPU times and the peak resident set come from wait4, so they cover the
// command and every descendant it waited for (all stages of a shell
// pipeline); max_rss_kib is then the largest single process, not a sum.
// exit_status is the command's status, or 128 plus the signal that ended it.
// runstat exits with the same status, or 127 when it cannot run COMMAND.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

extern char** environ;

namespace {

double seconds(const timeval& tv) { return static_cast<double>(tv.tv_sec) + tv.tv_usec / 1e6; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: runstat OUTFILE COMMAND [ARG...]\n");
    return 127;
  }
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[2], nullptr, nullptr, argv + 2, environ);
  if (spawned != 0) {
    std::fprintf(stderr, "runstat: run %s: %s\n", argv[2], std::strerror(spawned));
    return 127;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "runstat: wait for %s: %s\n", argv[2], std::strerror(errno));
      return 127;
    }
  }
  timespec end{};
  clock_gettime(CLOCK_MONOTONIC, &end);
  const double wall =
      static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

  FILE* out = std::fopen(argv[1], "a");
  if (out == nullptr) {
    std::fprintf(stderr, "runstat: open %s: %s\n", argv[1], std::strerror(errno));
    return 127;
  }
  std::fprintf(out, "%.6f %.6f %.6f %ld %d\n", wall, seconds(usage.ru_utime),
               seconds(usage.ru_stime), usage.ru_maxrss, code);
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "runstat: write %s: %s\n", argv[1], std::strerror(errno));
    return 127;
  }
  return code;
}
