// End-to-end tests of Windows-style input: command lines as a user types
// them in cmd.exe ("/?", a quoted root whose trailing backslash escapes the
// closing quote, a path given to -exclude), and the HTML report's links for
// roots in the device forms \\?\ and \\.\.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli/cli_support.h"
#include "cli/run_process.h"
#include "support/tree.h"

namespace sizemole::testing {
namespace {

RunOptions typed(const std::string& arguments) {
  RunOptions opts;
  opts.typedArguments = arguments;
  return opts;
}

TEST(WindowsInput, CommandLinesAsTypedInAConsole) {
  TempTree tree;
  tree.file("dir with space/a.bin", 100);
  const std::string dir = tree.path("dir with space");
  const std::string manual = runSizemole({"-h"}).out;
  ASSERT_EQ(manual.rfind(kLine + "\n\nNAME\n", 0), 0u) << manual;

  struct Case {
    std::string typed;  // after "sizemole "
    int status;
    std::string out;
    std::string err;
  };
  const std::string quoteHint = " contains a quote; drop the backslash before the closing quote\n";
  const Case cases[] = {
      // "/?" asks for the manual, as of every Windows command
      {"/?", 0, manual, ""},
      {"\"" + dir + "\" /?", 0, manual, ""},
      {"-bogus /?", 1, "",
       kLine + "\nerror: flag provided but not defined: -bogus\n" + kUsageLines},
      // the backslash before the closing quote escapes it: one argument
      // holding a quote and everything after it
      {"\"" + dir + "\\\" -json", 1, "",
       kLine + "\nerror: search root " + dir + "\" -json" + quoteHint + kUsageLines},
      {"-n 2 \"" + dir + "\\\"", 1, "",
       kLine + "\nerror: search root " + dir + "\"" + quoteHint + kUsageLines},
      // the way that works: no backslash before the closing quote, or two
      {"-quiet \"" + dir + "\"", 0, "100 B " + tree.path("dir with space/a.bin") + "\n", ""},
      {"-quiet \"" + dir + "\\\\\"", 0, "100 B " + tree.path("dir with space/a.bin") + "\n", ""},
      // a path given to -exclude, which matches names
      {"-exclude \"C:\\windows\\system32\" \"" + dir + "\"", 1, "",
       kLine +
           "\nerror: -exclude patterns match names, not paths: \"C:\\\\windows\\\\system32\"\n" +
           kUsageLines},
      {"-exclude .git,sub/dir \"" + dir + "\"", 1, "",
       kLine + "\nerror: -exclude patterns match names, not paths: \"sub/dir\"\n" + kUsageLines},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("sizemole " + c.typed);
    const ProcessResult r = runSizemole({}, typed(c.typed));
    EXPECT_EQ(r.exitCode(), c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(WindowsHtml, DeviceRootsLinkThePlainPaths) {
  TempTree tree;
  tree.file("sub/a b.bin", 3000);
  ASSERT_EQ(tree.root().substr(1, 2), ":\\");
  std::string url = "file:///" + tree.root() + "/sub/a%20b.bin";
  std::replace(url.begin(), url.end(), '\\', '/');
  for (const std::string prefix : {"\\\\?\\", "\\\\.\\"}) {
    const std::string root = prefix + tree.root();
    SCOPED_TRACE(root);
    const ProcessResult r = runSizemole({"-html", "-quiet", "-n", "1", "-workers", "1", root});
    EXPECT_EQ(r.exitCode(), 0) << r.err;
    // The row keeps the path as the walk found it; its link is the plain one.
    EXPECT_NE(r.out.find("<a href=\"" + url + "\">" + root + "\\sub\\a b.bin</a>"),
              std::string::npos)
        << r.out;
  }
}

}  // namespace
}  // namespace sizemole::testing
