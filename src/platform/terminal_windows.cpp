// The terminal on standard error on Windows: a console window, where a
// carriage return and blanks over the rest of the last line redraw the
// status line (no escape sequences, which older consoles print as text).
#include <string>

#include "platform/console_windows.h"
#include "platform/terminal.h"
#include "platform/windows_path.h"

namespace sizemole {
namespace {

// Code points: what a console gives a column each, near enough for a line
// of digits, units and a path.
size_t widthOf(std::u16string_view text) {
  size_t n = 0;
  for (char16_t c : text)
    if (c < 0xDC00 || c > 0xDFFF) ++n;
  return n;
}

class ConsoleStatusTerminal final : public StatusTerminal {
 public:
  explicit ConsoleStatusTerminal(HANDLE console) : console_(console) {}

  int columns() override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(console_, &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
  }

  void show(std::string_view line) override {
    // Text first, then blanks over what a longer earlier line left to its
    // right, so the line never flickers empty.
    std::u16string text = win::utf8ToUtf16(line);
    const size_t width = widthOf(text);
    buf_.assign(u"\r");
    buf_ += text;
    if (shown_ > width) buf_.append(shown_ - width, u' ');
    shown_ = width;
    put(buf_);
  }

  void clear() override {
    buf_.assign(u"\r");
    buf_.append(shown_, u' ');
    buf_ += u'\r';
    shown_ = 0;
    put(buf_);
  }

 private:
  void put(const std::u16string& text) {
    DWORD written = 0;
    (void)::WriteConsoleW(console_, reinterpret_cast<const wchar_t*>(text.data()),
                          static_cast<DWORD>(text.size()), &written, nullptr);
  }

  HANDLE console_;
  std::u16string buf_;
  size_t shown_ = 0;  // the width of the line on screen
};

}  // namespace

std::unique_ptr<StatusTerminal> statusTerminal() {
  HANDLE h = standardErrorHandle();
  DWORD mode;
  if (!::GetConsoleMode(h, &mode)) return nullptr;
  return std::make_unique<ConsoleStatusTerminal>(h);
}

}  // namespace sizemole
