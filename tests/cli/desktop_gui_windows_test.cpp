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

// How the desktop face is started.
enum class Started {
  // Without a console, as from Explorer once its console is given up.
  withoutConsole,
  // By "cmd /c" in a console of their own, which sizemole keeps, as when
  // typed in a console window.
  fromConsole,
};

// sizemole.exe without arguments, standard output and error on pipes.
class DesktopProcess {
 public:
  explicit DesktopProcess(Started how = Started::withoutConsole) {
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
    std::wstring exe = folder.substr(0, folder.find_last_of(L'\\')) + L"\\sizemole.exe";
    std::wstring line = L"sizemole";
    DWORD flags = DETACHED_PROCESS;
    if (how == Started::fromConsole) {
      line = win::wide(win::commandLine({"cmd", "/c", win::narrow(exe.data(), exe.size())}));
      exe.resize(MAX_PATH);
      exe.resize(::GetSystemDirectoryW(exe.data(), MAX_PATH));
      exe += L"\\cmd.exe";
      flags = CREATE_NEW_CONSOLE;
      si.dwFlags |= STARTF_USESHOWWINDOW;
      si.wShowWindow = SW_HIDE;
    }
    started_ = ::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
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

  // Sends Ctrl+C to its console; false when the system cannot.
  bool interrupt() {
    for (int attempt = 0; attempt < 50; ++attempt) {
      const detail::Sent sent = detail::interrupt(pi_.dwProcessId, CTRL_C_EVENT, 1);
      if (sent != detail::Sent::NotYet) return sent == detail::Sent::Yes;
      std::this_thread::sleep_for(100ms);
    }
    return false;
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

// Drives a search as the page does, over its event stream and a call; the
// stream stays open in `events`.
void expectPageScans(const Url& url, HttpClient& events) {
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
}

// The forwarding page that Edge, started with the command line `line`, was
// to open: its one argument names a file of the temporary folder.
std::string forwardingPage(const std::string& line) {
  const std::vector<std::string> args = win::parseCommandLine(line);
  if (args.size() != 1 || args[0].size() < 37) {
    ADD_FAILURE() << "not one argument: " << line;
    return "";
  }
  std::wstring temp(MAX_PATH + 1, L'\0');
  temp.resize(::GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
  const std::string page = win::narrow(temp.data(), temp.size()) + "sizemole-page-" +
                           args[0].substr(args[0].size() - 37, 32) + ".html";
  EXPECT_EQ(args[0], "--app=" + win::fileURL(page));
  return page;
}

bool exists(const std::string& path) {
  return ::GetFileAttributesW(win::wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The text of the line of a failed desktop face, after its local date and
// time; "" when the line has no date.
std::string afterDate(const std::string& line) {
  static const std::regex date(R"(^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} )");
  if (!std::regex_search(line, date)) {
    ADD_FAILURE() << "no dated line: " << line;
    return "";
  }
  return line.substr(20);
}

// Why no browser could be started where Edge is not installed and .html
// files have no program to open them, as in the tests' Wine prefix (its
// HTML engine is switched off, scripts/wine-run.sh).
const std::regex kNoBrowser(
    R"(no browser could be started \(Microsoft Edge is not installed; no default browser is set\))");

// The same where .html files open in a browser that does not start: Wine's
// winebrowser, switched off for the tests.
const std::regex kBrowserFailed(
    R"(no browser could be started \(Microsoft Edge is not installed; the default browser )"
    R"([A-Za-z]:\\.*winebrowser\.exe did not start: [a-z].*\))");

// Registers .html files as Wine's web pages, which winebrowser opens, for
// one test. The caller holds the AppPathsLock: the registry is one for
// every test program in the Wine prefix. (Wine's classes do not take a
// user's own registration.)
class HtmlFilesOpenInWinebrowser {
 public:
  HtmlFilesOpenInWinebrowser() {
    static constexpr wchar_t kClass[] = L"htmlfile";
    EXPECT_EQ(
        ::RegSetKeyValueW(HKEY_CLASSES_ROOT, L".html", nullptr, REG_SZ, kClass, sizeof kClass),
        ERROR_SUCCESS);
  }
  ~HtmlFilesOpenInWinebrowser() { ::RegDeleteKeyW(HKEY_CLASSES_ROOT, L".html"); }
};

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
  const std::string page = forwardingPage(line);
  EXPECT_EQ(readFile(page), forwardingPageText(url.text));

  // The page: its event stream, then a search of a tree with Windows paths.
  HttpClient events(url.port);
  expectPageScans(url, events);

  // The window closes: the page says goodbye and its stream ends.
  const auto closed = Clock::now();
  HttpClient c(url.port);
  c.send(request(url, "POST", "/bye"));
  auto r = c.response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 204);
  events.close();
  c.close();
  EXPECT_EQ(p.endsWithin(20s), 0);
  EXPECT_GE(Clock::now() - closed, 2s);  // the page may come back within a few seconds
  EXPECT_EQ(p.out(), "");
  EXPECT_EQ(p.err(), "");
  EXPECT_FALSE(exists(page)) << "the forwarding page is gone";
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

TEST(DesktopFaceWindows, AnEdgeThatClosesAtOnceEndsTheRunWithinAMinute) {
  // Edge starts, and the page never comes: Edge ended at once, a policy
  // blocked the page, the window was closed before it loaded.
  FakeEdge edge;
  const auto launched = Clock::now();
  DesktopProcess p;
  ASSERT_NE(parseUrlLine(p.errorLine()).port, 0);
  const std::string page = forwardingPage(edge.commandLine());
  EXPECT_TRUE(exists(page)) << page;  // for a browser that may yet come
  const long code = p.endsWithin(90s);
  const auto took = Clock::now() - launched;
  EXPECT_EQ(code, 1);
  EXPECT_GE(took, 60s);
  EXPECT_LT(took, 63s + 10s);  // the grace period, and a loaded machine
  // Without a console a message box says the same (desktopFailureText); no
  // display under Wine shows it.
  EXPECT_EQ(afterDate(p.errorLine()), "the browser started but the page did not load within 60 s");
  EXPECT_EQ(p.out(), "");
  EXPECT_FALSE(exists(page)) << "the forwarding page is gone";
}

TEST(DesktopFaceWindows, WithoutABrowserNorAConsoleTheRunEndsAndSaysWhy) {
  // Nothing would ever reach the server, and no one sees the address. The
  // browser for .html files is there but does not start: its reason counts.
  AppPathsLock noEdge;
  HtmlFilesOpenInWinebrowser browser;
  DesktopProcess p;
  ASSERT_NE(parseUrlLine(p.errorLine()).port, 0);
  const long code = p.endsWithin(20s);
  if (code == -1) GTEST_SKIP() << "this system opened the page in a browser";
  EXPECT_EQ(code, 1);
  const std::string last = p.errorLine();
  EXPECT_TRUE(std::regex_match(afterDate(last), kBrowserFailed)) << last;
}

TEST(DesktopFaceWindows, WithoutABrowserInAConsoleItServesUntilCtrlC) {
  // The address on the console is the way in: the user opens it. Nothing
  // opens .html files here.
  AppPathsLock noEdge;
  DesktopProcess p(Started::fromConsole);
  const Url url = parseUrlLine(p.errorLine());
  ASSERT_NE(url.port, 0);
  const std::string said = p.errorLine();
  const std::string tail = "; open the address above yourself";
  ASSERT_GT(said.size(), tail.size()) << said;
  EXPECT_EQ(said.rfind("sizemole: ", 0), 0u) << said;
  EXPECT_EQ(said.substr(said.size() - tail.size()), tail) << said;
  EXPECT_TRUE(std::regex_match(said.substr(10, said.size() - 10 - tail.size()), kNoBrowser))
      << said;

  // A page driven over HTTP still scans.
  HttpClient events(url.port);
  expectPageScans(url, events);
  if (!p.interrupt()) GTEST_SKIP() << "this system cannot send Ctrl+C";
  EXPECT_EQ(p.endsWithin(20s), 0);
  EXPECT_EQ(p.err(), "");
  EXPECT_EQ(p.out(), "");
}

TEST(DesktopFaceWindows, StartedFromAShellItKeepsTheConsoleAndCtrlCEndsIt) {
  // cmd /c sizemole in a console of their own, the page open in Edge,
  // which stays: the interrupt typed in that console reaches both.
  FakeEdge edge;
  DesktopProcess p(Started::fromConsole);
  const Url url = parseUrlLine(p.errorLine());
  ASSERT_NE(url.port, 0);
  ASSERT_NE(edge.commandLine(), "");
  if (!p.interrupt()) GTEST_SKIP() << "this system cannot send Ctrl+C";
  EXPECT_EQ(p.endsWithin(20s), 0);
  EXPECT_EQ(p.err(), "");
  EXPECT_EQ(p.out(), "");
}

}  // namespace
}  // namespace sizemole::testing
