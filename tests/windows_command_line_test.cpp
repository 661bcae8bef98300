// Tests of Windows command lines: quoting arguments and splitting a line.
// Pure functions, tested on every platform.
#include "platform/windows_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sizemole::win {
namespace {

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
  struct Case {
    const char* arg;
    const char* want;
  } cases[] = {
      {"explorer", "explorer"},
      {"/select,", "/select,"},
      {"C:\\data", "C:\\data"},
      {"C:\\data\\", "C:\\data\\"},  // no quotes: backslashes stay single
      {"", "\"\""},
      {"C:\\My Videos", "\"C:\\My Videos\""},
      {"C:\\My Videos\\", "\"C:\\My Videos\\\\\""},  // the closing quote is not escaped
      {"\\\\server\\my share\\\\", "\"\\\\server\\my share\\\\\\\\\""},
      {"tab\there", "\"tab\there\""},
      {"line\nfeed", "\"line\nfeed\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\\"b",
       "\"a\\\\\\\"b\""},        // a backslash before a quote is doubled, then the quote escaped
      {"a\\b c", "\"a\\b c\""},  // other backslashes stay single inside quotes too
  };
  for (const Case& c : cases) EXPECT_EQ(quoteArgument(c.arg), c.want) << c.arg;
}

TEST(WindowsCommandLine, ExplorerCommandLines) {
  EXPECT_EQ(commandLine({"explorer", "/select,", "C:\\Users\\Ann\\My Videos\\clip (1).mp4"}),
            "explorer /select, \"C:\\Users\\Ann\\My Videos\\clip (1).mp4\"");
  EXPECT_EQ(commandLine({"explorer", "/select,", "D:\\data\\x.bin"}),
            "explorer /select, D:\\data\\x.bin");
  EXPECT_EQ(commandLine({"explorer", "C:\\"}), "explorer C:\\");
  EXPECT_EQ(commandLine({"explorer", "C:\\Program Files\\"}), "explorer \"C:\\Program Files\\\\\"");
}

TEST(WindowsCommandLine, SplitsByTheRuntimeRules) {
  struct Case {
    const char* line;
    std::vector<std::string> want;
  } cases[] = {
      {"prog", {}},
      {"prog   ", {}},
      {"prog a b", {"a", "b"}},
      {"prog\ta \t b", {"a", "b"}},
      {"prog \"a b\" c", {"a b", "c"}},
      {"prog a\\\\b", {"a\\\\b"}},        // backslashes without a quote are literal
      {"prog a\\\\\"b c\"", {"a\\b c"}},  // 2n backslashes: n, and the quote groups
      {"prog a\\\"b", {"a\"b"}},          // 2n+1: n and a literal quote
      {"prog a\\\\\\\"b", {"a\\\"b"}},
      {"prog \"a\"\"b\"", {"a\"b"}},  // two quotes inside a group stand for one
      {"prog \"\"", {""}},
      {"prog \"\" x", {"", "x"}},
      {"prog ab\"c d\"ef", {"abc def"}},
      {"prog \"unclosed group", {"unclosed group"}},
      {"\"C:\\Program Files\\prog.exe\" -n 5", {"-n", "5"}},
      {"C:\\prog.exe \"C:\\\\\"", {"C:\\"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseCommandLine(c.line), c.want) << c.line;
}

TEST(WindowsCommandLine, QuotedArgumentsComeBackUnchanged) {
  const std::vector<std::string> args = {"",
                                         " ",
                                         "plain",
                                         "two words",
                                         "trailing\\",
                                         "trailing space\\",
                                         "\\\\",
                                         "\"",
                                         "\"\"",
                                         "a\"b\"c",
                                         "\\\"",
                                         "x\\\\\"y z",
                                         "tab\tand\nline",
                                         "C:\\My Videos\\clip (1).mp4",
                                         "-exclude",
                                         "node_modules,.git,$RECYCLE.BIN",
                                         "M\xC3\xBCll \xE6\x97\xA5\xE6\x9C\xAC"};
  std::vector<std::string> line = {"C:\\Program Files\\sizemole\\sizemole.exe"};
  line.insert(line.end(), args.begin(), args.end());
  EXPECT_EQ(parseCommandLine(commandLine(line)), args);
  for (const std::string& a : args)
    EXPECT_EQ(parseCommandLine(commandLine({"p", a})), std::vector<std::string>{a}) << a;
}

}  // namespace
}  // namespace sizemole::win
