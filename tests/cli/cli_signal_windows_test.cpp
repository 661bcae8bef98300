// End-to-end tests of the command line on Windows under Ctrl+C and Ctrl+Break
// and with a closed output pipe.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/run_process.h"
#include "platform/win32.h"
#include "support/tree.h"

namespace sizemole::testing {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

// Makes topDirs x subDirs directories below `root`, each holding
// `filesPerDir` files of assorted sizes with long names, straight through
// the system calls.
int64_t fillTree(const std::string& root, int topDirs, int subDirs, int filesPerDir) {
  int64_t n = 0;
  for (int i = 0; i < topDirs; ++i) {
    const std::wstring top = win::systemPath(root) + L"\\top-directory-" + std::to_wstring(i);
    ::CreateDirectoryW(top.c_str(), nullptr);
    for (int j = 0; j < subDirs; ++j) {
      const std::wstring sub = top + L"\\sub-directory-" + std::to_wstring(j);
      ::CreateDirectoryW(sub.c_str(), nullptr);
      for (int k = 0; k < filesPerDir; ++k, ++n) {
        const std::wstring file = sub + L"\\file-with-a-long-name-" + std::to_wstring(k) + L".bin";
        win::Handle h(
            ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        if (!h.valid()) throw std::runtime_error("create file");
        LARGE_INTEGER size;
        size.QuadPart = (n * 7919) % 1000003 + 1;
        if (!::SetFilePointerEx(h.get(), size, nullptr, FILE_BEGIN) || !::SetEndOfFile(h.get()))
          throw std::runtime_error("size file");
      }
    }
  }
  return n;
}

constexpr int kTopDirs = 60;
constexpr int kSubDirs = 60;

// Some 3,600 directories with one file each, made once per test process:
// a scan with one worker takes a second or more under Wine, long enough to
// be interrupted.
const TempTree& bigTree() {
  static const std::unique_ptr<TempTree> tree = [] {
    auto t = std::make_unique<TempTree>();
    fillTree(t->root(), kTopDirs, kSubDirs, 1);
    return t;
  }();
  return *tree;
}

int64_t summaryFiles(const std::string& summary) {
  std::smatch m;
  if (!std::regex_search(summary, m, std::regex(R"(\(([0-9,]+) files?, )"))) return -1;
  std::string digits;
  for (char c : m[1].str())
    if (c != ',') digits += c;
  return std::stoll(digits);
}

// Text lines of the big tree, checked for their form and their order.
void expectSortedLines(const std::string& out, size_t count) {
  const std::string dir =
      std::regex_replace(bigTree().root(), std::regex(R"([\\.^$|()\[\]{}*+?])"), "\\$&");
  const std::regex line(
      "([0-9.]+) (B|KB) " + dir +
      R"(\\top-directory-[0-9]+\\sub-directory-[0-9]+\\file-with-a-long-name-0\.bin)");
  const std::vector<std::string> lines = splitLines(out);
  EXPECT_EQ(lines.size(), count) << out;
  double previous = 1e18;
  for (const std::string& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, line)) << l;
    const double size = std::stod(m[1].str()) * (m[2].str() == "KB" ? 1024 : 1);
    EXPECT_LE(size, previous) << l;
    previous = size;
  }
}

// Where an interrupt fell in a scan.
enum class Landing { Early, During, Late };

// Runs an interrupted scan of the big tree, moving the interrupt until it
// falls during the walk: under Wine on a busy machine both the start and
// the walk are slow, and a fixed delay can come before the first file or
// after the last. `judge` tells where it fell.
//
// Wine ends a process that has no handler yet with status 0, not with
// STATUS_CONTROL_C_EXIT, so a run that wrote nothing at all (every scan of
// the big tree writes something) was interrupted before it had its handler.
template <class Judge>
ProcessResult interruptedScan(const Args& args, RunOptions opts, Judge judge) {
  std::chrono::milliseconds delay = 300ms;
  ProcessResult r;
  for (int attempt = 0; attempt < 5; ++attempt) {
    opts.interruptAfter = delay;
    r = runSizemole(args, opts);
    if (!r.interruptSent || !r.exited() || r.exitCode() != 0) return r;
    const Landing landing = r.out.empty() && r.err.empty() ? Landing::Early : judge(r);
    if (landing == Landing::During) return r;
    if (landing == Landing::Early) {
      delay *= 2;
      opts.startupAllowance *= 2;
    } else {
      delay /= 2;
    }
  }
  return r;
}

// Judged by the file count of the summary.
Landing bySummary(const ProcessResult& r) {
  const int64_t files = summaryFiles(scanSummary(r));
  return files <= 0                              ? Landing::Early
         : files >= int64_t{kTopDirs} * kSubDirs ? Landing::Late
                                                 : Landing::During;
}

struct InterruptCase {
  const char* what;
  DWORD event;
  int interrupts;
};

TEST(CliInterruptWindows, CtrlCAndCtrlBreakEndTheScanWithSortedPartialResults) {
  const TempTree& tree = bigTree();
  const InterruptCase cases[] = {
      {"Ctrl+C", CTRL_C_EVENT, 1},
      {"Ctrl+Break", CTRL_BREAK_EVENT, 1},
      {"Ctrl+C twice: the second is absorbed", CTRL_C_EVENT, 2},
  };
  for (const InterruptCase& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions opts;
    opts.interruptEvent = c.event;
    opts.interrupts = c.interrupts;
    ProcessResult r = interruptedScan({"-n", "5", "-workers", "1", tree.root()}, opts, bySummary);
    if (!r.interruptSent) {
      // The scan ran to its end; nothing to check of the interrupt.
      std::cout << "skipped: this system cannot generate " << c.what
                << " (Wine has no Ctrl+Break)\n";
      continue;
    }
    ASSERT_FALSE(r.timedOut);
    ASSERT_TRUE(r.exited()) << "ended by the interrupt";
    EXPECT_EQ(r.exitCode(), 0) << r.err;
    EXPECT_EQ(bySummary(r), Landing::During) << r.err;
    expectSortedLines(r.out,
                      static_cast<size_t>(std::min<int64_t>(5, summaryFiles(scanSummary(r)))));
  }
}

TEST(CliInterruptWindows, QuietInterruptedScanWritesOnlyResults) {
  ProcessResult r = interruptedScan(
      {"-quiet", "-n", "3", "-workers", "1", bigTree().root()}, {}, [](const ProcessResult& r) {
        return splitLines(r.out).size() < 3 ? Landing::Early : Landing::During;
      });
  ASSERT_FALSE(r.timedOut);
  ASSERT_TRUE(r.exited()) << "ended by the interrupt";
  EXPECT_EQ(r.exitCode(), 0);
  EXPECT_EQ(r.err, "");
  expectSortedLines(r.out, 3);
}

TEST(CliClosedPipeWindows, ResultWriteFailureEndsTheRunWithoutSummary) {
  // 3,000 result lines of over 100 bytes: far more than a pipe holds.
  TempTree tree;
  fillTree(tree.root(), 30, 50, 2);
  for (bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "-quiet" : "with summary");
    RunOptions opts;
    opts.closeStdoutAfter = 200;
    Args args = {"-n", "100000", tree.root()};
    if (quiet) args.insert(args.begin(), "-quiet");
    ProcessResult r = runSizemole(args, opts);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode(), 1);
    EXPECT_EQ(r.out.size(), 200u);
    std::string err = r.err;
    if (!quiet) {
      ASSERT_EQ(err.substr(0, kLine.size() + 1), kLine + "\n");
      err.erase(0, kLine.size() + 1);
    }
    // Only the error follows: no summary. The reader's end is gone.
    const std::string noData = win::windowsError(ERROR_NO_DATA).message();
    const std::string broken = win::windowsError(ERROR_BROKEN_PIPE).message();
    EXPECT_TRUE(err == "error: write stdout: " + noData + "\n" ||
                err == "error: write stdout: " + broken + "\n")
        << r.err;
  }
}

}  // namespace
}  // namespace sizemole::testing
