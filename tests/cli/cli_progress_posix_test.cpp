// End-to-end tests of the live progress line: drawn on a terminal, erased before the results.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "cli/big_tree.h"
#include "cli/cli_support.h"
#include "cli/run_process.h"

namespace sizemole::testing {
namespace {

// Runs sizemole with standard error on a pseudo-terminal of `columns`
// columns, standard output on a pipe and TERM set to `term`. The terminal
// is raw, so `err` holds the bytes exactly as the program wrote them.
ProcessResult runOnTerminal(const std::vector<std::string>& args, const char* term,
                            unsigned short columns = 100) {
  ProcessResult result;
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    return result;
  }
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct termios tio;
  ::tcgetattr(slave, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(slave, TCSANOW, &tio);
  struct winsize ws {};
  ws.ws_col = columns;
  ws.ws_row = 24;
  ::ioctl(slave, TIOCSWINSZ, &ws);
  int outPipe[2];
  if (::pipe2(outPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe";
    return result;
  }

  std::vector<std::string> argStore{SIZEMOLE_EXE};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (const std::string& e : detail::childEnvironment())
    if (e.rfind("TERM=", 0) != 0) envStore.push_back(e);
  if (term) envStore.push_back(std::string("TERM=") + term);
  std::vector<char*> envp;
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull < 0 || ::dup2(devnull, STDIN_FILENO) < 0 || ::dup2(outPipe[1], STDOUT_FILENO) < 0 ||
        ::dup2(slave, STDERR_FILENO) < 0)
      ::_exit(127);
    ::execve(SIZEMOLE_EXE, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(slave);
  ::close(outPipe[1]);

  // Both ends are read until they close: the pipe at its end of file, the
  // terminal with EIO once no process holds its other side.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int fds[2] = {outPipe[0], master};
  std::string* into[2] = {&result.out, &result.err};
  while ((fds[0] >= 0 || fds[1] >= 0) && std::chrono::steady_clock::now() < deadline) {
    pollfd p[2];
    nfds_t n = 0;
    for (int fd : fds)
      if (fd >= 0) p[n++] = {fd, POLLIN, 0};
    if (::poll(p, n, 100) <= 0) continue;
    for (nfds_t i = 0; i < n; ++i) {
      if (p[i].revents == 0) continue;
      const int k = p[i].fd == fds[0] ? 0 : 1;
      char buf[65536];
      ssize_t got = ::read(fds[k], buf, sizeof buf);
      if (got > 0) {
        into[k]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[k]);
        fds[k] = -1;
      }
    }
  }
  for (int fd : fds)
    if (fd >= 0) {
      result.timedOut = true;
      ::kill(pid, SIGKILL);
      ::close(fd);
    }
  while (::waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
  }
  return result;
}

// What a terminal shows after these bytes: a carriage return goes to the
// start of the line, ESC [ K erases from the cursor to the end of the line,
// a line feed starts a new line. Any other escape sequence fails the test.
std::string screen(const std::string& bytes) {
  std::vector<std::string> lines(1);
  size_t col = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    std::string& line = lines.back();
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      lines.emplace_back();
      col = 0;
    } else if (c == '\x1b') {
      if (bytes.compare(i, 3, "\x1b[K") != 0) {
        ADD_FAILURE() << "unexpected escape sequence at " << i;
        return bytes;
      }
      line.resize(std::min(line.size(), col));
      i += 2;
    } else {
      if (line.size() < col) line.resize(col, ' ');
      if (col < line.size()) {
        line[col] = c;
      } else {
        line.push_back(c);
      }
      ++col;
    }
  }
  std::string shown;
  for (size_t i = 0; i < lines.size(); ++i) shown += lines[i] + (i + 1 < lines.size() ? "\n" : "");
  return shown;
}

// Every status line drawn: the text after each carriage return that a
// drawing ends with ESC [ K.
std::vector<std::string> drawnLines(const std::string& bytes) {
  std::vector<std::string> drawn;
  static const std::regex draw("\r([^\r\x1b]+)\x1b\\[K");
  for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), draw);
       it != std::sregex_iterator(); ++it)
    drawn.push_back((*it)[1].str());
  return drawn;
}

TEST(CliProgress, DrawnOnATerminalAndErasedBeforeTheSummary) {
  const TempTree& tree = bigTree();
  ProcessResult r = runOnTerminal({"-n", "2", "-workers", "1", tree.root()}, "xterm", 100);
  ASSERT_FALSE(r.timedOut);
  ASSERT_EQ(r.exitCode(), 0) << r.err;
  EXPECT_EQ(splitLines(r.out).size(), 2u) << r.out;

  const std::vector<std::string> drawn = drawnLines(r.err);
  ASSERT_FALSE(drawn.empty()) << "no progress line in: " << r.err;
  static const std::regex wording(
      "Scanned [0-9,]+ files in [0-9,]+ dirs \u00b7 [0-9.]+ (B|KB|MB|GB) \u00b7 " +
      std::string(kDurationPattern));
  for (const std::string& d : drawn) EXPECT_TRUE(std::regex_match(d, wording)) << d;

  // The last state is erased right before the summary, and what stays on
  // the screen is the program line and the summary, as without a terminal.
  const size_t summary = r.err.rfind(kLine + "\n") + kLine.size() + 1;
  const std::string tail = r.err.substr(summary);
  const size_t erase = tail.rfind("\r\x1b[K");
  ASSERT_NE(erase, std::string::npos);
  EXPECT_EQ(tail.find_first_of("\r\x1b", erase + 4), std::string::npos) << tail;
  ProcessResult onScreen = r;
  onScreen.err = screen(r.err);
  EXPECT_TRUE(
      std::regex_match(scanSummary(onScreen),
                       std::regex(R"(2 results in T \(20,000 files, 20,201 dirs, [0-9.]+ [KMGT]?B )"
                                  R"(scanned, 1 worker\))")))
      << onScreen.err;
}

TEST(CliProgress, CutToTheTerminalWidth) {
  const TempTree& tree = bigTree();
  ProcessResult r = runOnTerminal({"-n", "1", "-workers", "1", tree.root()}, "xterm-256color", 30);
  ASSERT_EQ(r.exitCode(), 0) << r.err;
  const std::vector<std::string> drawn = drawnLines(r.err);
  ASSERT_FALSE(drawn.empty()) << r.err;
  for (const std::string& d : drawn) {
    EXPECT_EQ(d.size(), 29u) << d;  // one column left free; all ASCII this far in
    EXPECT_EQ(d.rfind("Scanned ", 0), 0u) << d;
  }
}

TEST(CliProgress, NothingDrawnWhereNotWanted) {
  const TempTree& tree = bigTree();
  struct Case {
    std::vector<std::string> args;
    const char* term;  // null: TERM unset
  };
  const Case cases[] = {
      {{"-n", "1", "-workers", "1", "-no-progress", tree.root()}, "xterm"},
      {{"-n", "1", "-workers", "1", "-quiet", tree.root()}, "xterm"},
      {{"-n", "1", "-workers", "1", tree.root()}, "dumb"},
      {{"-n", "1", "-workers", "1", tree.root()}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + " TERM=" + (c.term ? c.term : "(unset)"));
    ProcessResult r = runOnTerminal(c.args, c.term);
    ASSERT_EQ(r.exitCode(), 0) << r.err;
    EXPECT_EQ(r.err.find_first_of("\r\x1b"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Scanned "), std::string::npos) << r.err;
  }

  // Standard error on a pipe, as every other test has it.
  ProcessResult piped = runSizemole({"-n", "1", "-workers", "1", tree.root()});
  ASSERT_EQ(piped.exitCode(), 0);
  EXPECT_EQ(scanSummary(piped).rfind("1 result in T (20,000 files", 0), 0u) << piped.err;
  EXPECT_EQ(piped.err.find_first_of("\r\x1b"), std::string::npos) << piped.err;
}

}  // namespace
}  // namespace sizemole::testing
