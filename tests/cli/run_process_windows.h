// Runs the built sizemole executable as a child process on Windows and captures what it writes.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32.h"
#include "platform/windows_command_line.h"

namespace sizemole::testing {

// The exit code of a process that a console interrupt ended before it had
// a handler of its own (STATUS_CONTROL_C_EXIT).
inline constexpr DWORD kInterruptedExit = 0xC000013A;

// What one run of the executable left behind.
struct ProcessResult {
  std::string out;  // everything read from standard output
  std::string err;  // everything read from standard error
  DWORD code = 0;   // the exit code
  bool timedOut = false;
  // False when an interrupt was asked for and the system could not send it.
  bool interruptSent = true;

  bool exited() const { return !timedOut && code != kInterruptedExit; }
  int exitCode() const { return exited() ? static_cast<int>(code) : -1; }
  // Ended by a console interrupt it did not handle.
  bool signaled() const { return !timedOut && code == kInterruptedExit; }
  int termSignal() const { return signaled() ? 2 : 0; }
};

// How to run it. The defaults give a plain run: standard input from NUL,
// the test's working directory, no interrupts.
struct RunOptions {
  // Working directory of the child; empty keeps the test's own.
  std::string cwd;
  // When set, the console interrupt is sent this long after the child has
  // written its first byte to standard error (the program line, written
  // just before the handler is installed), or after a start-up allowance
  // when it writes none first. The child gets a console of its own for it.
  std::optional<std::chrono::milliseconds> interruptAfter;
  // How many interrupts to send, one right after the other.
  int interrupts = 1;
  // CTRL_C_EVENT (Ctrl+C) or CTRL_BREAK_EVENT (Ctrl+Break).
  DWORD interruptEvent = CTRL_C_EVENT;
  // When set, the test reads exactly this many bytes of standard output and
  // then closes its end of the pipe; later output is not captured.
  std::optional<size_t> closeStdoutAfter;
  // The child is ended with TerminateProcess when it runs longer than this.
  std::chrono::milliseconds timeout{60000};
  // How long a child that writes nothing to standard error first is given
  // to install its handler.
  std::chrono::milliseconds startupAllowance{500};
  // The arguments exactly as a Windows shell hands them over, quotes and
  // all, in place of the list quoted by the standard rules.
  std::optional<std::string> typedArguments;
};

// Options for a plain run in the working directory `cwd`.
inline RunOptions inDir(std::string cwd) {
  RunOptions opts;
  opts.cwd = std::move(cwd);
  return opts;
}

namespace detail {

// Reads a pipe to its end (or up to `limit` bytes, then closes it) on a
// thread of its own. `firstByte` is set when the first byte arrives.
class PipeReader {
 public:
  PipeReader(HANDLE pipe, std::string& into, size_t limit = SIZE_MAX) : pipe_(pipe) {
    thread_ = std::thread([this, &into, limit] {
      char buf[65536];
      while (into.size() < limit) {
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(std::min<size_t>(sizeof buf, limit - into.size()));
        if (!::ReadFile(pipe_, buf, want, &n, nullptr) || n == 0) break;
        if (into.empty()) firstByte_ = true;
        into.append(buf, n);
      }
      ::CloseHandle(pipe_);
    });
  }
  ~PipeReader() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  bool started() const { return firstByte_; }

 private:
  HANDLE pipe_;
  std::thread thread_;
  std::atomic<bool> firstByte_{false};
};

inline BOOL WINAPI ignoreInterrupt(DWORD) { return TRUE; }

enum class Sent { Yes, NotYet, Never };

// Sends `count` console interrupts to the console of process `pid`: the
// test attaches to that console for the moment, ignoring them itself.
// NotYet while the child's console cannot be attached to (it is still
// being made); Never when the system cannot generate the event (Wine has
// no Ctrl+Break).
inline Sent interrupt(DWORD pid, DWORD event, int count) {
  ::FreeConsole();
  if (!::AttachConsole(pid)) return Sent::NotYet;
  ::SetConsoleCtrlHandler(ignoreInterrupt, TRUE);
  Sent sent = Sent::Yes;
  for (int i = 0; i < count && sent == Sent::Yes; ++i)
    if (!::GenerateConsoleCtrlEvent(event, 0)) sent = Sent::Never;
  ::FreeConsole();
  return sent;
}

// The sizemole.exe of this build: in the folder above the test program's.
inline std::wstring sizemolePath() {
  std::wstring self(32768, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  std::wstring dir = self.substr(0, self.find_last_of(L'\\'));
  return dir.substr(0, dir.find_last_of(L'\\')) + L"\\sizemole.exe";
}

}  // namespace detail

// Runs `exe` with `args` and returns once the child has ended and both its
// output pipes are closed. A failure to start shows as exit code 127.
inline ProcessResult runProcess(const std::wstring& exe, const std::vector<std::string>& args,
                                const RunOptions& opts = {}) {
  using Clock = std::chrono::steady_clock;
  ProcessResult result;

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE outRead, outWrite, errRead, errWrite;
  if (!::CreatePipe(&outRead, &outWrite, &inherit, 0) ||
      !::CreatePipe(&errRead, &errWrite, &inherit, 0)) {
    result.code = 127;
    return result;
  }
  ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = nul;
  si.hStdOutput = outWrite;
  si.hStdError = errWrite;

  std::vector<std::string> argv = {"sizemole"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring line =
      win::wide(opts.typedArguments ? "sizemole " + *opts.typedArguments : win::commandLine(argv));
  std::wstring cwd = win::wide(opts.cwd);
  // A console of its own lets the test send it interrupts that reach no
  // other process.
  const DWORD flags = opts.interruptAfter ? CREATE_NEW_CONSOLE : 0;
  PROCESS_INFORMATION pi{};
  const Clock::time_point start = Clock::now();
  const BOOL started = ::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                        nullptr, cwd.empty() ? nullptr : cwd.c_str(), &si, &pi);
  ::CloseHandle(outWrite);
  ::CloseHandle(errWrite);
  if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
  detail::PipeReader outReader(outRead, result.out, opts.closeStdoutAfter.value_or(SIZE_MAX));
  detail::PipeReader errReader(errRead, result.err);
  if (!started) {
    outReader.join();
    errReader.join();
    result.code = 127;
    return result;
  }
  ::CloseHandle(pi.hThread);

  const Clock::time_point deadline = start + opts.timeout;
  bool interrupted = false;
  std::optional<Clock::time_point> interruptAt;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (opts.interruptAfter && !interruptAt &&
        (errReader.started() || now >= start + opts.startupAllowance))
      interruptAt = now + *opts.interruptAfter;
    if (interruptAt && !interrupted && now >= *interruptAt) {
      const detail::Sent sent =
          detail::interrupt(pi.dwProcessId, opts.interruptEvent, opts.interrupts);
      interrupted = sent != detail::Sent::NotYet;
      result.interruptSent = sent == detail::Sent::Yes;
    }
    if (now >= deadline) {
      ::TerminateProcess(pi.hProcess, 1);
      result.timedOut = true;
      break;
    }
    const DWORD wait = opts.interruptAfter && !interrupted ? 1 : 50;
    if (::WaitForSingleObject(pi.hProcess, wait) == WAIT_OBJECT_0) break;
  }
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  outReader.join();
  errReader.join();
  if (!result.timedOut) ::GetExitCodeProcess(pi.hProcess, &result.code);
  ::CloseHandle(pi.hProcess);
  return result;
}

// Runs the sizemole executable under test. An interrupt that still reached
// the default handling (the program cannot be watched for its handler as a
// POSIX process can) is retried with a longer start-up allowance. Wine's
// default handling ends the process with status 0 instead; the tests that
// interrupt look out for that themselves.
inline ProcessResult runSizemole(const std::vector<std::string>& args,
                                 const RunOptions& opts = {}) {
  RunOptions o = opts;
  for (int attempt = 0;; ++attempt) {
    ProcessResult r = runProcess(detail::sizemolePath(), args, o);
    if (!o.interruptAfter || !r.signaled() || attempt == 3) return r;
    // Ended by the interrupt's default handling: it came too early.
    o.startupAllowance *= 2;
  }
}

}  // namespace sizemole::testing
