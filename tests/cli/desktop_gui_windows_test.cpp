// End-to-end tests of the desktop face on Windows: sizemole started without
// arguments tries no native window, opens its page as an Edge app window (a
// stand-in Edge records how it was started), is reached over HTTP as the
// page reaches it, and ends when the page is closed or on Ctrl+C.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_support.h"
#include "cli/run_process.h"
#include "platform/launch.h"
#include "platform/win32.h"
#include "platform/windows_app_window.h"
#include "platform/windows_command_line.h"
#include "product.h"
#include "support/http_client.h"
#include "support/tree.h"

namespace sizemole::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::wstring testProgramFolder() {
  std::wstring self(32768, L'\0');
  self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
  return self.substr(0, self.find_last_of(L'\\'));
}

// The registration of Edge is one for every test program in the Wine
// prefix, and the end-to-end tests run in shards side by side: a test that
// depends on it holds this lock, named for the whole session, while it runs.
class AppPathsLock {
 public:
  AppPathsLock() : mutex_(::CreateMutexW(nullptr, FALSE, L"sizemole-tests-app-paths")) {
    if (mutex_.valid()) ::WaitForSingleObject(mutex_.get(), INFINITE);
  }
  ~AppPathsLock() {
    if (mutex_.valid()) ::ReleaseMutex(mutex_.get());
  }

 private:
  win::Handle mutex_;
};

// Registers the stand-in as Edge for the current user, the way an Edge
// installation registers itself, for one test.
class FakeEdge {
 public:
  static constexpr const wchar_t* kKey =
      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

  static std::wstring path() { return testProgramFolder() + L"\\sizemole_fake_edge.exe"; }

  FakeEdge() : record_(tree_.path("edge-command-line.txt")) {
    const std::wstring exe = path();
    EXPECT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, nullptr, REG_SZ, exe.c_str(),
                                static_cast<DWORD>((exe.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    ::SetEnvironmentVariableW(L"SIZEMOLE_FAKE_EDGE_RECORD", win::wide(record_).c_str());
  }
  ~FakeEdge() {
    ::RegDeleteKeyW(HKEY_CURRENT_USER, kKey);
    ::SetEnvironmentVariableW(L"SIZEMOLE_FAKE_EDGE_RECORD", nullptr);
  }

  // The command line Edge was started with, once it was ("" if not in time).
  std::string commandLine(std::chrono::milliseconds timeout = 20s) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      win::Handle h(::CreateFileW(win::wide(record_).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
      if (h.valid()) {
        char buf[4096];
        DWORD n = 0;
        ::ReadFile(h.get(), buf, sizeof buf, &n, nullptr);
        return std::string(buf, n);
      }
      std::this_thread::sleep_for(20ms);
    }
    return "";
  }

 private:
  AppPathsLock lock_;  // first: held until the registration is gone
  TempTree tree_;
  std::string record_;
};

// sizemole.exe without arguments, standard output and error on pipes.
class DesktopProcess {
 public:
  DesktopProcess() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outWrite, errWrite;
    ::CreatePipe(&out_, &outWrite, &inherit, 0);
    ::CreatePipe(&err_, &errWrite, &inherit, 0);
    ::SetHandleInformation(out_, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_, HANDLE_FLAG_INHERIT, 0);
    HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nul;
    si.hStdOutput = outWrite;
    si.hStdError = errWrite;
    std::wstring folder = testProgramFolder();
    const std::wstring exe = folder.substr(0, folder.find_last_of(L'\\')) + L"\\sizemole.exe";
    std::wstring line = L"sizemole";
    started_ = ::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                nullptr, &si, &pi_);
    ::CloseHandle(outWrite);
    ::CloseHandle(errWrite);
    ::CloseHandle(nul);
    if (started_) ::CloseHandle(pi_.hThread);
  }
  ~DesktopProcess() {
    if (started_) {
      if (::WaitForSingleObject(pi_.hProcess, 0) != WAIT_OBJECT_0)
        ::TerminateProcess(pi_.hProcess, 99);
      ::CloseHandle(pi_.hProcess);
    }
    ::CloseHandle(out_);
    ::CloseHandle(err_);
  }

  // The next line on standard error ("" when none comes: the pipe closed).
  std::string errorLine() {
    std::string line;
    char c;
    DWORD n;
    while (::ReadFile(err_, &c, 1, &n, nullptr) && n == 1) {
      if (c == '\n') return line;
      line += c;
    }
    return "";
  }

  // The exit code once the process has ended within `timeout`, else -1.
  long endsWithin(std::chrono::milliseconds timeout) {
    if (::WaitForSingleObject(pi_.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
      return -1;
    DWORD code = 0;
    ::GetExitCodeProcess(pi_.hProcess, &code);
    return static_cast<long>(code);
  }

  // What is left on a stream once the process has ended.
  static std::string rest(HANDLE pipe) {
    std::string all;
    char buf[4096];
    DWORD n;
    while (::ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) all.append(buf, n);
    return all;
  }
  std::string out() { return rest(out_); }
  std::string err() { return rest(err_); }

 private:
  PROCESS_INFORMATION pi_{};
  bool started_ = false;
  HANDLE out_ = nullptr, err_ = nullptr;
};

struct Url {
  uint16_t port = 0;
  std::string token;
  std::string text;
};

Url parseUrlLine(const std::string& line) {
  static const std::regex re(
      R"(^sizemole: the search page is at (http://127\.0\.0\.1:([0-9]+)/#token=([0-9a-f]{64})) )"
      R"(\(open it in a browser; Ctrl\+C ends sizemole\)$)");
  std::smatch m;
  Url url;
  if (!std::regex_match(line, m, re)) {
    ADD_FAILURE() << "not the URL line: " << line;
    return url;
  }
  url.text = m[1];
  url.port = uint16_t(std::stoi(m[2]));
  url.token = m[3];
  return url;
}

std::string request(const Url& u, const std::string& method, const std::string& target,
                    const std::string& body = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(u.port) +
         "\r\nX-Sizemole-Secret: " + u.token +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The whole of a file ("" when it cannot be read).
std::string readFile(const std::string& path) {
  win::Handle h(::CreateFileW(win::wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr));
  std::string all;
  char buf[4096];
  DWORD n = 0;
  while (h.valid() && ::ReadFile(h.get(), buf, sizeof buf, &n, nullptr) && n > 0)
    all.append(buf, n);
  return all;
}

// A path as a JSON string holds it.
std::string json(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

TEST(DesktopFaceWindows, ThePageOpensInEdgeAndClosingItEndsSizemole) {
  FakeEdge edge;
  DesktopProcess p;
  const Url url = parseUrlLine(p.errorLine());
  ASSERT_NE(url.port, 0);
  // Edge by its registered path, its one argument a forwarding page in the
  // temporary folder: the secret is in no command line.
  const std::string line = edge.commandLine();
  EXPECT_EQ(line.rfind(win::narrow(FakeEdge::path().data(), FakeEdge::path().size()), 0), 0u)
      << line;
  EXPECT_EQ(line.find(url.token), std::string::npos) << line;
  const std::vector<std::string> args = win::parseCommandLine(line);
  ASSERT_EQ(args.size(), 1u) << line;
  std::wstring temp(MAX_PATH + 1, L'\0');
  temp.resize(::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
  const std::string page = win::narrow(temp.data(), temp.size()) + "sizemole-page-" +
                           args[0].substr(args[0].size() - 37, 32) + ".html";
  EXPECT_EQ(args[0], "--app=" + win::fileURL(page));
  EXPECT_EQ(readFile(page), forwardingPageText(url.text));

  // The page: its event stream, then a search of a tree with Windows paths.
  HttpClient events(url.port);
  ASSERT_TRUE(events.connected());
  events.send(request(url, "GET", "/events"));
  events.readUntil("retry: 1000\n\n");
  HttpClient c(url.port);
  c.send(request(url, "POST", "/call/DefaultRoot", "[]"));
  auto r = c.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"result":"C:\\"})");
  TempTree tree;
  tree.file("big", 3000);
  tree.file("sub/small", 1000);
  c.send(
      request(url, "POST", "/call/Start", R"([{"root":")" + json(tree.root()) + R"(","id":"w"}])"));
  r = c.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, R"({"result":"w"})");
  const std::string stream = events.readUntil("event: search-done\n");
  EXPECT_NE(stream.find("event: search-results\ndata: {\"id\":\"w\",\"results\":[{\"path\":\"" +
                        json(tree.path("big")) + "\",\"size\":3000,"),
            std::string::npos)
      << stream;

  // The window closes: the page says goodbye and its stream ends.
  const auto closed = Clock::now();
  c.send(request(url, "POST", "/bye"));
  r = c.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  events.close();
  c.close();
  EXPECT_EQ(p.endsWithin(20s), 0);
  EXPECT_GE(Clock::now() - closed, 2s);  // the page may come back within a few seconds
  EXPECT_EQ(p.out(), "");
  EXPECT_EQ(p.err(), "");
  EXPECT_EQ(::GetFileAttributesW(win::wide(page).c_str()), INVALID_FILE_ATTRIBUTES)
      << "the forwarding page is gone";
}

TEST(DesktopFaceWindows, AWindowGoneWithoutAWordIsNoticed) {
  FakeEdge edge;
  DesktopProcess p;
  const Url url = parseUrlLine(p.errorLine());
  ASSERT_NE(url.port, 0);
  {
    HttpClient events(url.port);
    events.send(request(url, "GET", "/events"));
    events.readUntil("retry: 1000\n\n");
  }  // the connection drops, as when the browser is killed
  EXPECT_EQ(p.endsWithin(20s), 0);
}

TEST(DesktopFaceWindows, WithoutABrowserToOpenTheRunEndsWithTheReason) {
  // No Edge registered, and Wine's browser launcher is switched off for the
  // tests (scripts/wine-run.sh): the page's window cannot be opened, and
  // nothing would ever reach the server.
  AppPathsLock noEdge;
  DesktopProcess p;
  ASSERT_NE(parseUrlLine(p.errorLine()).port, 0);
  const long code = p.endsWithin(20s);
  if (code == -1) GTEST_SKIP() << "this system opened the page in a browser";
  EXPECT_EQ(code, 1);
  const std::string last = p.errorLine();
  EXPECT_TRUE(std::regex_match(
      last,
      std::regex(
          R"([0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} cannot open the page's window: .+)")))
      << last;
}

TEST(DesktopFaceWindows, StartedFromAShellItKeepsTheConsoleAndCtrlCEndsIt) {
  // cmd /c sizemole in a console of their own, the page open in Edge,
  // which stays: the interrupt typed in that console reaches both.
  FakeEdge edge;
  std::wstring cmd(MAX_PATH, L'\0');
  cmd.resize(::GetSystemDirectoryW(cmd.data(), MAX_PATH));
  cmd += L"\\cmd.exe";
  RunOptions opts;
  opts.interruptAfter = 500ms;  // after the URL line, with the server up
  opts.timeout = 30s;
  const ProcessResult r = runProcess(
      cmd, {"/c", win::narrow(detail::sizemolePath().data(), detail::sizemolePath().size())}, opts);
  if (!r.interruptSent) GTEST_SKIP() << "this system cannot send Ctrl+C";
  ASSERT_FALSE(r.timedOut) << "Ctrl+C did not end it";
  EXPECT_EQ(r.exitCode(), 0) << r.err;
  const std::vector<std::string> lines = splitLines(r.err);
  ASSERT_EQ(lines.size(), 1u) << r.err;
  parseUrlLine(lines[0]);
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace sizemole::testing
