// Runs the built sizemole executable as a child process and captures what it writes.
#pragma once

// Windows has a twin of its own; everything below is the POSIX one.
#ifdef _WIN32
#include "cli/run_process_windows.h"
#else

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace sizemole::testing {

// What one run of the executable left behind.
struct ProcessResult {
  std::string out;  // everything read from standard output
  std::string err;  // everything read from standard error
  int status = 0;   // the raw wait status
  bool timedOut = false;
  int interruptsSent = 0;

  bool exited() const { return WIFEXITED(status); }
  int exitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
  bool signaled() const { return WIFSIGNALED(status); }
  int termSignal() const { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }
};

// How to run it. The defaults give a plain run: standard input from
// /dev/null, the test's working directory, no signals.
struct RunOptions {
  // Working directory of the child; empty keeps the test's own.
  std::string cwd;
  // When set, SIGINT is sent this long after the child has installed its
  // own SIGINT handler (so the signal can only cancel the scan, never find
  // the default action still in place), whatever the machine's speed.
  std::optional<std::chrono::milliseconds> interruptAfter;
  // How many SIGINTs to send, one right after the other.
  int interrupts = 1;
  // Starts the child with SIGINT ignored, as a shell starts a background job.
  bool ignoreInterrupt = false;
  // When set, SIGINT is sent this often from the moment the child ignores
  // it (see ignoreInterrupt) until it ends.
  std::optional<std::chrono::milliseconds> interruptEvery;
  // When set, the test reads exactly this many bytes of standard output and
  // then closes its end of the pipe; later output is not captured.
  std::optional<size_t> closeStdoutAfter;
  // The child is killed with SIGKILL when it runs longer than this.
  std::chrono::milliseconds timeout{60000};
};

// Options for a plain run in the working directory `cwd`.
inline RunOptions inDir(std::string cwd) {
  RunOptions opts;
  opts.cwd = std::move(cwd);
  return opts;
}

namespace detail {

inline void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Whether `sig` is set in the mask `field` ("SigCgt:", "SigIgn:") of
// /proc/PID/status.
inline bool signalMask(pid_t pid, const std::string& field, int sig) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0)
      return (std::stoull(line.substr(field.size()), nullptr, 16) >> (sig - 1)) & 1;
  return false;
}

// Whether process `pid` has a handler of its own for `sig`.
inline bool catchesSignal(pid_t pid, int sig) { return signalMask(pid, "SigCgt:", sig); }

// Reads what is available, but no more than until `into` holds `limit`
// bytes; returns false when the pipe reached its end.
inline bool drain(int fd, std::string& into, size_t limit = SIZE_MAX) {
  char buf[65536];
  while (into.size() < limit) {
    const size_t want = std::min(sizeof buf, limit - into.size());
    ssize_t n = ::read(fd, buf, want);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
  return true;
}

// The test's environment with TZ replaced by UTC, so that times print stably.
inline std::vector<std::string> childEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "TZ=", 3) != 0) env.emplace_back(*e);
  }
  env.emplace_back("TZ=UTC");
  return env;
}

}  // namespace detail

// Runs `exe` with `args` (no shell involved) and returns once the child has
// ended and both its output pipes are closed. Never throws on the child's
// behalf; a failure to start shows as exit status 127.
inline ProcessResult runProcess(const std::string& exe, const std::vector<std::string>& args,
                                const RunOptions& opts = {}) {
  using Clock = std::chrono::steady_clock;
  ProcessResult result;

  // Everything the child needs is prepared before fork.
  std::vector<std::string> argStore;
  argStore.push_back(exe);
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore = detail::childEnvironment();
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  int outPipe[2], errPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
    result.status = 127 << 8;
    return result;
  }

  const Clock::time_point start = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child starts with the default signal handling, whatever the test has.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    if (opts.ignoreInterrupt) dfl.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull < 0 || ::dup2(devnull, STDIN_FILENO) < 0 || ::dup2(outPipe[1], STDOUT_FILENO) < 0 ||
        ::dup2(errPipe[1], STDERR_FILENO) < 0)
      ::_exit(127);
    if (!opts.cwd.empty() && ::chdir(opts.cwd.c_str()) != 0) ::_exit(127);
    ::execve(exe.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (pid < 0) {
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    result.status = 127 << 8;
    return result;
  }

  int outFd = outPipe[0], errFd = errPipe[0];
  detail::setNonBlocking(outFd);
  detail::setNonBlocking(errFd);

  std::optional<Clock::time_point> interruptAt;
  bool interrupted = false;
  std::optional<Clock::time_point> nextRepeat;
  const Clock::time_point deadline = start + opts.timeout;

  while (outFd >= 0 || errFd >= 0) {
    Clock::time_point now = Clock::now();
    if (now >= deadline) {
      ::kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    if (opts.interruptAfter && !interruptAt && detail::catchesSignal(pid, SIGINT))
      interruptAt = now + *opts.interruptAfter;
    if (interruptAt && !interrupted && now >= *interruptAt) {
      for (int i = 0; i < opts.interrupts; ++i) ::kill(pid, SIGINT);
      result.interruptsSent += opts.interrupts;
      interrupted = true;
    }
    if (opts.interruptEvery && !nextRepeat && detail::signalMask(pid, "SigIgn:", SIGINT))
      nextRepeat = now;
    if (nextRepeat && now >= *nextRepeat) {
      if (::kill(pid, SIGINT) == 0) ++result.interruptsSent;
      nextRepeat = now + *opts.interruptEvery;
    }
    Clock::time_point wake = deadline;
    if (interruptAt && !interrupted && *interruptAt < wake) wake = *interruptAt;
    if (nextRepeat && *nextRepeat < wake) wake = *nextRepeat;
    auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count() + 1;
    if ((opts.interruptAfter && !interruptAt) || (opts.interruptEvery && !nextRepeat))
      waitMs = 1;  // watching for the handler, or for the signal to be ignored

    pollfd fds[2];
    nfds_t n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    int ready = ::poll(fds, n, static_cast<int>(waitMs));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == outFd) {
        const size_t limit = opts.closeStdoutAfter.value_or(SIZE_MAX);
        if (!detail::drain(outFd, result.out, limit) ||
            (opts.closeStdoutAfter && result.out.size() >= *opts.closeStdoutAfter)) {
          ::close(outFd);
          outFd = -1;
        }
      } else {
        if (!detail::drain(errFd, result.err)) {
          ::close(errFd);
          errFd = -1;
        }
      }
    }
  }
  if (outFd >= 0) ::close(outFd);
  if (errFd >= 0) ::close(errFd);
  while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

// Runs `exe` with `args` with its standard input, output and error on a
// pseudo-terminal in raw mode (so line feeds arrive as they were written)
// and returns what the terminal received, in `out`.
inline ProcessResult runInTerminal(const std::string& exe, const std::vector<std::string>& args,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  ProcessResult result;
  std::vector<std::string> argStore{exe};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  struct termios raw;
  ::cfmakeraw(&raw);
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, &raw, nullptr);
  if (pid == 0) {
    ::execv(exe.c_str(), argv.data());
    ::_exit(127);
  }
  if (pid < 0) {
    result.status = 127 << 8;
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      result.timedOut = true;
      break;
    }
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    char buf[4096];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) {
      result.out.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;  // EIO: the last process holding the terminal has closed it
    }
  }
  ::close(master);
  while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

// Runs the sizemole executable under test.
inline ProcessResult runSizemole(const std::vector<std::string>& args,
                                 const RunOptions& opts = {}) {
  return runProcess(SIZEMOLE_EXE, args, opts);
}

}  // namespace sizemole::testing

#endif  // _WIN32
