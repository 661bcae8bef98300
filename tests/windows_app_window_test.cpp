// Tests of how the page's window is opened on Windows: where Edge is looked
// for and the command line that starts it. Pure functions, tested on every
// platform.
#include "platform/windows_app_window.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/windows_command_line.h"

namespace sizemole::win {
namespace {

using Places = std::vector<std::string>;

TEST(EdgeCandidates, RegisteredPathsFirstThenTheInstallFolders) {
  EXPECT_EQ(edgeCandidates(
                {"D:\\Edge\\msedge.exe",
                 "\"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe\""},
                "C:\\Program Files (x86)", "C:\\Program Files\\", "C:\\Users\\me\\AppData\\Local"),
            (Places{"D:\\Edge\\msedge.exe",
                    // unquoted, and not named again for its folder
                    "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",
                    "C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe",
                    "C:\\Users\\me\\AppData\\Local\\Microsoft\\Edge\\Application\\msedge.exe"}));
  // Nothing registered, a 32-bit system without Program Files (x86).
  EXPECT_EQ(edgeCandidates({"", "\"\""}, "", "C:\\Program Files", ""),
            (Places{"C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe"}));
  EXPECT_EQ(edgeCandidates({}, "", "", ""), Places{});
}

TEST(PageWindowLaunch, EdgeInAppModeWhereItExistsElseTheDefaultBrowser) {
  const std::string url = "file:///C:/Users/me/AppData/Local/Temp/sizemole-page-0123abcd.html";
  const Places places = edgeCandidates({"C:\\Gone\\msedge.exe"}, "C:\\Program Files (x86)",
                                       "C:\\Program Files", "C:\\Users\\me\\AppData\\Local");
  const struct {
    std::set<std::string> existing;
    std::string program;
  } cases[] = {
      {{}, ""},
      {{"C:\\Users\\me\\AppData\\Local\\Microsoft\\Edge\\Application\\msedge.exe"},
       "C:\\Users\\me\\AppData\\Local\\Microsoft\\Edge\\Application\\msedge.exe"},
      // the first place that exists wins
      {{"C:\\Program Files\\Microsoft\\Edge\\Application\\msedge.exe",
        "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe"},
       "C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe"},
  };
  for (const auto& c : cases) {
    const PageWindowLaunch launch = pageWindowLaunch(
        places, [&](const std::string& p) { return c.existing.count(p) > 0; }, url);
    EXPECT_EQ(launch.program, c.program);
    if (c.program.empty()) {
      EXPECT_EQ(launch.commandLine, "");
      continue;
    }
    // The program's path in quotes (it holds blanks), then one argument.
    EXPECT_EQ(launch.commandLine, quoteArgument(c.program) + " --app=" + url);
    EXPECT_EQ(parseCommandLine(launch.commandLine), Places{"--app=" + url});
  }
}

TEST(FileURL, AWindowsPathAsOneArgumentABrowserTakes) {
  const struct {
    const char* path;
    const char* url;
  } cases[] = {
      {"C:\\Users\\me\\AppData\\Local\\Temp\\sizemole-page-0a.html",
       "file:///C:/Users/me/AppData/Local/Temp/sizemole-page-0a.html"},
      {"C:\\Users\\Ann Lee\\Temp\\x.html", "file:///C:/Users/Ann%20Lee/Temp/x.html"},
      {"C:\\q\"&%#;,\\x", "file:///C:/q%22%26%25%23%3B%2C/x"},
      {"C:\\M\xc3\xbcller\\x", "file:///C:/M%C3%BCller/x"},
      {"\\\\server\\share\\x.html", "file://server/share/x.html"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fileURL(c.path), c.url) << c.path;
    // Whole as one argument, never an option.
    EXPECT_EQ(parseCommandLine("msedge --app=" + fileURL(c.path)),
              Places{std::string("--app=") + c.url});
  }
}

TEST(PageWindowLaunch, APathWithoutBlanksStaysUnquoted) {
  const PageWindowLaunch launch = pageWindowLaunch(
      {"D:\\Edge\\msedge.exe"}, [](const std::string&) { return true; }, "http://127.0.0.1:1/");
  EXPECT_EQ(launch.commandLine, "D:\\Edge\\msedge.exe --app=http://127.0.0.1:1/");
}

TEST(ShellExecuteFailure, TheShellsOwnCodeFirstInTheSystemsTerms) {
  const struct {
    uint32_t lastError;
    intptr_t instApp;
    uint32_t want;
  } cases[] = {
      {126, 11, 11},     // bad format, though a later call left "module not found"
      {0, 2, 2},         // file not found
      {0, 31, 1155},     // no association
      {5, 27, 1155},     // an association without a command
      {0, 26, 32},       // sharing violation
      {0, 29, 1156},     // DDE failed
      {0, 32, 1157},     // a DLL not found
      {1223, 42, 1223},  // nothing in hInstApp: the last error (cancelled)
      {0, 0, 1155},      // nothing at all
  };
  for (const auto& c : cases)
    EXPECT_EQ(shellExecuteFailure(c.lastError, c.instApp), c.want)
        << c.lastError << " " << c.instApp;
}

}  // namespace
}  // namespace sizemole::win
