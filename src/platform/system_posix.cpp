// The process-level seam on Linux: processors, signals, standard streams.
#include <sched.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/posix.h"
#include "platform/system.h"

namespace sizemole {

Error posixError(int err) {
  char buf[256];
  // GNU strerror_r may return a static string instead of filling buf.
  std::string text = ::strerror_r(err, buf, sizeof buf);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return Error(std::move(text));
}

std::vector<std::string> commandLineArguments(int argc, char** argv) {
  if (argc < 1) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}

bool localUtcOffset(int64_t sec, int64_t& offset) {
  const time_t t = static_cast<time_t>(sec);
  if (static_cast<int64_t>(t) != sec) return false;
  struct tm tm {};
  if (!::localtime_r(&t, &tm)) return false;
  offset = tm.tm_gmtoff;
  return true;
}

int64_t processorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? n : 1;
}

namespace {

class FdSink final : public Sink {
 public:
  FdSink(int fd, const char* name) : fd_(fd), name_(name) {}
  Error write(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        Error cause = posixError(errno);
        return Error("write " + std::string(name_) + ": " + cause.message(), cause);
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  bool isTerminal() const override { return ::isatty(fd_) == 1; }

 private:
  int fd_;
  const char* name_;
};

std::atomic<CancelToken*> interruptTarget{nullptr};
struct sigaction previousInterrupt;

void onInterrupt(int) {
  if (CancelToken* t = interruptTarget.load()) t->cancel();
}

}  // namespace

std::vector<std::string> defaultRoots() { return {"/"}; }

// A descriptor that is open is usable; there is no console to attach to.
void attachConsole() {}
void detachConsole() {}

Error loadDesktopLibraries() { return {}; }

Sink& standardOutput() {
  static FdSink sink(STDOUT_FILENO, "/dev/stdout");
  return sink;
}

Sink& standardError() {
  static FdSink sink(STDERR_FILENO, "/dev/stderr");
  return sink;
}

void ignoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

InterruptGuard::InterruptGuard(CancelToken& token) {
  // A process started with the interrupt ignored, such as a background job
  // of a script, keeps ignoring it: the interrupt is meant for others.
  struct sigaction inherited;
  if (::sigaction(SIGINT, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) return;
  installed_ = true;
  interruptTarget.store(&token);
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = onInterrupt;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, &previousInterrupt);
}

InterruptGuard::~InterruptGuard() {
  if (!installed_) return;
  ::sigaction(SIGINT, &previousInterrupt, nullptr);
  interruptTarget.store(nullptr);
}

}  // namespace sizemole
