// The terminal on standard error on POSIX systems: a carriage return and the
// erase-to-end-of-line sequence redraw the status line.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/terminal.h"

namespace sizemole {
namespace {

constexpr std::string_view kEraseLine = "\r\x1b[K";

class PosixStatusTerminal final : public StatusTerminal {
 public:
  int columns() override {
    struct winsize ws {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
    return ws.ws_col;
  }

  void show(std::string_view line) override {
    // Text first, then erase what a longer earlier line left to its right,
    // so the line never flickers empty.
    buf_.assign("\r");
    buf_.append(line);
    buf_.append("\x1b[K");
    put(buf_);
  }

  void clear() override { put(kEraseLine); }

 private:
  static void put(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::write(STDERR_FILENO, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
  }

  std::string buf_;
};

}  // namespace

std::unique_ptr<StatusTerminal> statusTerminal() {
  if (!::isatty(STDERR_FILENO)) return nullptr;
  const char* term = std::getenv("TERM");
  if (!term || !*term || std::strcmp(term, "dumb") == 0) return nullptr;
  return std::make_unique<PosixStatusTerminal>();
}

}  // namespace sizemole
