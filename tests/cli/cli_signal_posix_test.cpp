// End-to-end tests of the command line under interruption and with a closed output pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/big_tree.h"
#include "cli/cli_support.h"
#include "cli/run_process.h"
#include "support/tree.h"

namespace sizemole::testing {
namespace {

using namespace std::chrono_literals;

struct JsonResult {
  std::string path;
  int64_t size;
};

// The "path" and "size" members of every element of a JSON document's
// "files" array, in order. Paths of the big tree need no unescaping.
std::vector<JsonResult> jsonResults(const std::string& doc) {
  static const std::regex element(
      R"re(\{\n      "path": "([^"\\]*)",\n      "size": ([0-9]+),\n)re");
  std::vector<JsonResult> results;
  for (auto it = std::sregex_iterator(doc.begin(), doc.end(), element);
       it != std::sregex_iterator(); ++it)
    results.push_back({(*it)[1].str(), std::stoll((*it)[2].str())});
  return results;
}

// The number of files that a summary line reports.
int64_t summaryFiles(const std::string& summary) {
  std::smatch m;
  if (!std::regex_search(summary, m, std::regex(R"(\(([0-9,]+) files?, )"))) return -1;
  std::string digits;
  for (char c : m[1].str())
    if (c != ',') digits += c;
  return std::stoll(digits);
}

void expectReportOrder(const std::vector<JsonResult>& results) {
  for (size_t i = 1; i < results.size(); ++i) {
    const JsonResult& a = results[i - 1];
    const JsonResult& b = results[i];
    EXPECT_TRUE(a.size > b.size || (a.size == b.size && a.path < b.path))
        << a.size << " " << a.path << " before " << b.size << " " << b.path;
  }
}

TEST(CliInterrupt, FirstInterruptEndsTheScanWithSortedPartialResults) {
  const TempTree& tree = bigTree();
  RunOptions opts;
  opts.interruptAfter = 50ms;
  ProcessResult r = runSizemole({"-json", "-n", "1000", "-workers", "1", tree.root()}, opts);
  ASSERT_FALSE(r.timedOut);
  ASSERT_TRUE(r.exited()) << "ended by signal " << r.termSignal();
  EXPECT_EQ(r.exitCode(), 0) << r.err;

  const std::string summary = scanSummary(r);
  const int64_t files = summaryFiles(summary);
  EXPECT_GT(files, 0) << summary;
  EXPECT_LT(files, kBigTreeFiles) << "the scan was not cut short: " << summary;

  const std::vector<JsonResult> results = jsonResults(r.out);
  EXPECT_EQ(static_cast<int64_t>(results.size()), std::min<int64_t>(files, 1000));
  expectReportOrder(results);
  EXPECT_NE(r.out.find("\"files\": " + std::to_string(files) + ",\n"), std::string::npos);
}

TEST(CliInterrupt, QuietInterruptedScanWritesOnlyResults) {
  const TempTree& tree = bigTree();
  RunOptions opts;
  opts.interruptAfter = 50ms;
  ProcessResult r = runSizemole({"-quiet", "-n", "3", "-workers", "1", tree.root()}, opts);
  ASSERT_FALSE(r.timedOut);
  ASSERT_TRUE(r.exited()) << "ended by signal " << r.termSignal();
  EXPECT_EQ(r.exitCode(), 0);
  EXPECT_EQ(r.err, "");
  const std::regex line("[0-9.]+ (B|KB) " + tree.root() +
                        "/top-directory-[0-9]+/sub-directory-[0-9]+/file-with-a-long-name-0\\.bin");
  const std::vector<std::string> lines = splitLines(r.out);
  EXPECT_EQ(lines.size(), 3u) << r.out;
  for (const std::string& l : lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
}

TEST(CliInterrupt, SecondInterruptDoesNotEndTheProcess) {
  const TempTree& tree = bigTree();
  RunOptions opts;
  opts.interruptAfter = 50ms;
  opts.interrupts = 2;
  ProcessResult r = runSizemole({"-n", "5", "-workers", "1", tree.root()}, opts);
  ASSERT_FALSE(r.timedOut);
  ASSERT_TRUE(r.exited()) << "ended by signal " << r.termSignal();
  EXPECT_EQ(r.exitCode(), 0) << r.err;
  // The results found so far: on a loaded machine (or under a sanitizer)
  // 50 ms may see fewer than five files.
  const int64_t files = summaryFiles(scanSummary(r));
  EXPECT_GE(files, 0) << r.err;
  EXPECT_EQ(static_cast<int64_t>(splitLines(r.out).size()), std::min<int64_t>(files, 5)) << r.out;
  EXPECT_LT(files, kBigTreeFiles);
}

TEST(CliInterrupt, StartedWithTheInterruptIgnoredItRunsToTheEnd) {
  // A background job of a script: interrupts are meant for the others.
  const TempTree& tree = bigTree();
  RunOptions opts;
  opts.ignoreInterrupt = true;
  opts.interruptEvery = 2ms;
  ProcessResult r = runSizemole({"-n", "5", "-workers", "1", tree.root()}, opts);
  ASSERT_FALSE(r.timedOut);
  ASSERT_TRUE(r.exited()) << "ended by signal " << r.termSignal();
  EXPECT_EQ(r.exitCode(), 0) << r.err;
  EXPECT_GT(r.interruptsSent, 10) << "the scan ended before it could be interrupted much";
  EXPECT_EQ(splitLines(r.out).size(), 5u) << r.out;
  EXPECT_EQ(summaryFiles(scanSummary(r)), kBigTreeFiles);
}

TEST(CliInterrupt, EmptyRootScansTheDefaultRoot) {
  // A whole-machine scan is cut short; the document names "/" as the root.
  RunOptions opts;
  opts.interruptAfter = 300ms;
  ProcessResult r = runSizemole({"-json", "-quiet", "-n", "50", ""}, opts);
  ASSERT_FALSE(r.timedOut);
  ASSERT_TRUE(r.exited()) << "ended by signal " << r.termSignal();
  EXPECT_EQ(r.exitCode(), 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("{\n  \"scanned_roots\": [\n    \"/\"\n  ],\n", 0), 0u)
      << r.out.substr(0, 200);
  const std::vector<JsonResult> results = jsonResults(r.out);
  for (const JsonResult& res : results) EXPECT_EQ(res.path.rfind('/', 0), 0u) << res.path;
  expectReportOrder(results);
}

TEST(CliClosedPipe, ResultWriteFailureEndsTheRunWithoutSummary) {
  // 3,000 result lines of about 100 bytes: far more than a pipe holds.
  TempTree tree;
  fillTree(tree.root(), 30, 50, 2);
  const std::string textLine =
      "[0-9.]+ (B|KB) " + tree.root() +
      "/top-directory-[0-9]+/sub-directory-[0-9]+/file-with-a-long-name-[01]\\.bin\n";
  struct Case {
    std::vector<std::string> args;
    bool programLine;   // standard error starts with the program line
    std::string start;  // pattern of the start of standard output
  };
  const std::vector<Case> cases = {
      {{"-n", "100000", tree.root()}, true, textLine},
      {{"-n", "100000", "-quiet", tree.root()}, false, textLine},
      {{"-n", "100000", "-json", tree.root()}, true, "\\{\n  \"scanned_roots\": \\[\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    RunOptions opts;
    opts.closeStdoutAfter = 200;
    ProcessResult r = runSizemole(c.args, opts);
    ASSERT_FALSE(r.timedOut);
    ASSERT_TRUE(r.exited()) << "ended by signal " << r.termSignal();
    EXPECT_EQ(r.exitCode(), 1);
    EXPECT_EQ(r.out.size(), 200u);
    EXPECT_TRUE(std::regex_search(r.out, std::regex("^" + c.start))) << r.out;

    std::string err = r.err;
    if (c.programLine) {
      ASSERT_EQ(err.substr(0, kLine.size() + 1), kLine + "\n");
      err.erase(0, kLine.size() + 1);
    }
    // Only the error follows: no summary.
    EXPECT_TRUE(std::regex_match(err, std::regex("error: write [^\n]*broken pipe\n"))) << r.err;
  }
}

}  // namespace
}  // namespace sizemole::testing
