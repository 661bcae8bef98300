// Shared helpers of the end-to-end tests: expected texts and the parts of an output that vary.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "cli/run_process.h"
#include "product.h"

#ifdef _WIN32
#include "platform/win32.h"
#endif

namespace sizemole::testing {

inline const std::string kLine = kProgramLine;

// The two usage lines that follow every option error.
inline const std::string kUsageLines =
    "Usage: sizeMole [options] [root]\n"
    "Run 'sizemole --help' for the manual.\n";

// The system's text for a path that does not exist, as the program writes it.
inline std::string notFoundText() {
#ifdef _WIN32
  return win::windowsError(ERROR_FILE_NOT_FOUND).message();
#else
  return "no such file or directory";
#endif
}

// Replaces every "@ROOT@" in `text` with `root`.
inline std::string withRoot(std::string text, const std::string& root) {
  for (size_t at = text.find("@ROOT@"); at != std::string::npos; at = text.find("@ROOT@", at)) {
    text.replace(at, 6, root);
    at += root.size();
  }
  return text;
}

// An elapsed time as the summary and the HTML footer write it: whole
// milliseconds below a second, else seconds with an optional fraction,
// preceded by minutes and hours when they are reached.
inline const char* const kDurationPattern =
    R"(([0-9]+h)?([0-9]+m)?([0-9]+(\.[0-9]*[1-9])?s|[1-9][0-9]{0,2}ms))";

// The summary line with its elapsed time replaced by "T". Fails the test and
// returns the line unchanged when it has no well-formed elapsed part.
inline std::string maskSummaryTime(const std::string& line) {
  static const std::regex re(std::string(R"(^([0-9,]+ results? in )()") + kDurationPattern +
                             R"()( \(.*)$)");
  std::smatch m;
  if (!std::regex_match(line, m, re)) {
    ADD_FAILURE() << "not a summary line: " << line;
    return line;
  }
  return m[1].str() + "T" + m[m.size() - 1].str();
}

// Standard error of a successful scan without -quiet: the program line and
// the summary. Returns the summary with its elapsed time masked (see
// maskSummaryTime), without its line feed.
inline std::string scanSummary(const ProcessResult& r) {
  const std::string head = kLine + "\n";
  if (r.err.compare(0, head.size(), head) != 0 || r.err.empty() || r.err.back() != '\n') {
    ADD_FAILURE() << "standard error is not program line + summary:\n" << r.err;
    return r.err;
  }
  std::string rest = r.err.substr(head.size(), r.err.size() - head.size() - 1);
  if (rest.find('\n') != std::string::npos) {
    ADD_FAILURE() << "more than one line after the program line:\n" << r.err;
    return rest;
  }
  return maskSummaryTime(rest);
}

// Runs a scan that must succeed and checks standard output exactly and the
// summary line with its elapsed time masked as T. An empty `summary` means
// standard error must stay empty (-quiet).
inline void expectScan(const std::vector<std::string>& args, const std::string& out,
                       const std::string& summary, const RunOptions& opts = {}) {
  SCOPED_TRACE(::testing::PrintToString(args));
  ProcessResult r = runSizemole(args, opts);
  EXPECT_EQ(r.exitCode(), 0) << r.err;
  EXPECT_EQ(r.out, out);
  if (summary.empty()) {
    EXPECT_EQ(r.err, "");
  } else {
    EXPECT_EQ(scanSummary(r), summary);
  }
}

// The JSON document with the value of "elapsed_seconds" replaced by E.
inline std::string maskJsonElapsed(const std::string& doc) {
  static const std::regex re(
      R"("elapsed_seconds": (0|[1-9][0-9]*)(\.[0-9]+)?(e-[1-9][0-9]*)?\n\}\n$)");
  std::string masked = std::regex_replace(doc, re, "\"elapsed_seconds\": E\n}\n");
  if (masked == doc) ADD_FAILURE() << "no well-formed elapsed_seconds at the end of:\n" << doc;
  return masked;
}

// The HTML page with the elapsed text of its footer replaced by T.
inline std::string maskHtmlElapsed(const std::string& page) {
  static const std::regex re(std::string(R"((<p class="footer">[^<]*, [^<]*, )()") +
                             kDurationPattern + R"()(, [0-9]+ workers</p>\n))");
  std::string masked = std::regex_replace(page, re, "$1T$7");
  if (masked == page) ADD_FAILURE() << "no well-formed footer in:\n" << page;
  return masked;
}

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace sizemole::testing
