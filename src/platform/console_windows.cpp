// The console on Windows: standard streams that write UTF-8 whatever the
// console's code page, attaching to the parent's console, and Ctrl+C.
#include "platform/console_windows.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include "platform/system.h"
#include "platform/windows_path.h"

namespace sizemole {
namespace {

// A standard stream. The handle can be rebound once, by attachConsole(),
// before anything is written.
class StreamSink final : public Sink {
 public:
  StreamSink(DWORD which, const char* name) : handle_(::GetStdHandle(which)), name_(name) {}

  void rebind(HANDLE h) { handle_ = h; }
  HANDLE handle() const { return handle_; }

  bool isTerminal() const override {
    DWORD mode;
    return ::GetConsoleMode(handle_, &mode) != 0;
  }

  Error write(std::string_view data) override {
    DWORD mode;
    if (::GetConsoleMode(handle_, &mode)) return writeConsole(data);
    while (!data.empty()) {
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
      DWORD n = 0;
      if (!::WriteFile(handle_, data.data(), chunk, &n, nullptr)) return failure(::GetLastError());
      data.remove_prefix(n);
    }
    return {};
  }

 private:
  // A console shows UTF-16 text whatever its code page. A character that
  // a buffer split between two writes waits for its remaining bytes.
  Error writeConsole(std::string_view data) {
    std::string text = std::move(pending_);
    pending_.clear();
    text.append(data);
    const size_t keep = incompleteTail(text);
    pending_ = text.substr(text.size() - keep);
    text.resize(text.size() - keep);
    std::u16string wide = win::utf8ToUtf16(text);
    // Moderate pieces: older consoles refuse very large writes.
    constexpr size_t kPiece = 8192;
    size_t at = 0;
    while (at < wide.size()) {
      size_t n = std::min(kPiece, wide.size() - at);
      // Never split a surrogate pair.
      if (n < wide.size() - at && wide[at + n - 1] >= 0xD800 && wide[at + n - 1] <= 0xDBFF) --n;
      DWORD written = 0;
      if (!::WriteConsoleW(handle_, reinterpret_cast<const wchar_t*>(wide.data() + at),
                           static_cast<DWORD>(n), &written, nullptr))
        return failure(::GetLastError());
      at += written;
    }
    return {};
  }

  // How many bytes at the end of `s` begin a UTF-8 sequence that is not
  // complete yet (0 to 3).
  static size_t incompleteTail(const std::string& s) {
    for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
      const auto c = static_cast<unsigned char>(s[s.size() - back]);
      if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
      const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      return need > back && c >= 0xC2 && c <= 0xF4 ? back : 0;
    }
    return 0;
  }

  Error failure(DWORD code) {
    Error cause = win::windowsError(code);
    return Error("write " + std::string(name_) + ": " + cause.message(), cause);
  }

  HANDLE handle_;
  const char* name_;
  std::string pending_;
};

StreamSink& outputSink() {
  static StreamSink sink(STD_OUTPUT_HANDLE, "stdout");
  return sink;
}

StreamSink& errorSink() {
  static StreamSink sink(STD_ERROR_HANDLE, "stderr");
  return sink;
}

HANDLE& inputHandle() {
  static HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
  return h;
}

// AttachConsole and FreeConsole, bound on first use from kernel32.dll in
// the system directory only: no other folder can supply the library.
using AttachConsoleFn = BOOL(WINAPI*)(DWORD);
using FreeConsoleFn = BOOL(WINAPI*)();

struct ConsoleProcedures {
  AttachConsoleFn attach = nullptr;
  FreeConsoleFn release = nullptr;
};

const ConsoleProcedures& consoleProcedures() {
  static const ConsoleProcedures procs = [] {
    ConsoleProcedures p;
    HMODULE kernel = ::LoadLibraryExW(L"kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (kernel) {
      p.attach = reinterpret_cast<AttachConsoleFn>(
          reinterpret_cast<void*>(::GetProcAddress(kernel, "AttachConsole")));
      p.release = reinterpret_cast<FreeConsoleFn>(
          reinterpret_cast<void*>(::GetProcAddress(kernel, "FreeConsole")));
    }
    return p;
  }();
  return procs;
}

HANDLE openConsoleDevice(const wchar_t* name, DWORD access) {
  return ::CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

// The interrupt handler's target. The lock keeps a guard from going away
// while the handler, on a thread of the system's, is cancelling its token.
std::mutex interruptMu;
CancelToken* interruptTarget = nullptr;

BOOL WINAPI onConsoleControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  std::lock_guard<std::mutex> lock(interruptMu);
  if (interruptTarget) interruptTarget->cancel();
  return TRUE;  // handled: the first one cancels, later ones change nothing
}

}  // namespace

bool stdHandleUsable(DWORD which) {
  HANDLE h = ::GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  ::SetLastError(NO_ERROR);
  const DWORD type = ::GetFileType(h);
  return type != FILE_TYPE_UNKNOWN;
}

HANDLE standardInputHandle() { return inputHandle(); }

HANDLE standardErrorHandle() { return errorSink().handle(); }

void attachConsole() {
  const bool out = stdHandleUsable(STD_OUTPUT_HANDLE);
  const bool err = stdHandleUsable(STD_ERROR_HANDLE);
  const bool in = stdHandleUsable(STD_INPUT_HANDLE);
  if (out && err && in) return;
  const ConsoleProcedures& procs = consoleProcedures();
  if (!procs.attach || !procs.attach(ATTACH_PARENT_PROCESS)) return;
  const DWORD write = GENERIC_READ | GENERIC_WRITE;
  if (!out) {
    HANDLE h = openConsoleDevice(L"CONOUT$", write);
    if (h != INVALID_HANDLE_VALUE) outputSink().rebind(h);
  }
  if (!err) {
    HANDLE h = openConsoleDevice(L"CONOUT$", write);
    if (h != INVALID_HANDLE_VALUE) errorSink().rebind(h);
  }
  if (!in) {
    HANDLE h = openConsoleDevice(L"CONIN$", GENERIC_READ | GENERIC_WRITE);
    if (h != INVALID_HANDLE_VALUE) inputHandle() = h;
  }
}

// Only a console made for this process alone (started from Explorer, say,
// a console window opened with it) is given up. One shared with the shell
// it was started from stays: the URL line reaches it, and Ctrl+C typed
// there ends the desktop face, as it would any program the shell waits for.
void detachConsole() {
  DWORD attached[2];
  if (::GetConsoleProcessList(attached, 2) > 1) return;
  if (const FreeConsoleFn release = consoleProcedures().release) (void)release();
}

bool consoleAttached() {
  DWORD attached[1];
  return ::GetConsoleProcessList(attached, 1) != 0;
}

Sink& standardOutput() { return outputSink(); }
Sink& standardError() { return errorSink(); }

// A write to a pipe whose reader has gone fails with an error of its own.
void ignoreBrokenPipe() {}

// A process started with Ctrl+C ignored (a new process group, or a parent
// that ignored it) keeps ignoring it: the system calls no handler for it.
InterruptGuard::InterruptGuard(CancelToken& token) {
  {
    std::lock_guard<std::mutex> lock(interruptMu);
    interruptTarget = &token;
  }
  installed_ = ::SetConsoleCtrlHandler(onConsoleControl, TRUE) != 0;
}

InterruptGuard::~InterruptGuard() {
  if (installed_) ::SetConsoleCtrlHandler(onConsoleControl, FALSE);
  std::lock_guard<std::mutex> lock(interruptMu);
  interruptTarget = nullptr;
}

}  // namespace sizemole
