// Tests of what the search service opens and reveals on a real tree, with
// stand-ins for xdg-open and dbus-send that write down their arguments:
// exactly what the page was shown, or nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/appref.h"
#include "desktop/service.h"
#include "platform/launch_posix.h"
#include "support/recording_emitter.h"
#include "support/scoped_env.h"
#include "support/tree.h"

namespace sizemole::desktop {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;

class ServiceOpensTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.dir("bin");
    // Each stand-in writes its name and the entry it was given (xdg-open's
    // argument, the item of the D-Bus call) on a line.
    const std::string script =
        "#!/bin/sh\nfor a; do case $a in file:*) entry=$a;; array:string:*) "
        "entry=${a#array:string:};; esac; done\nprintf '%s %s\\n' \"${0##*/}\" \"$entry\" >> '" +
        tree.path("log") + "'\n";
    for (const char* name : {"xdg-open", "dbus-send"}) {
      std::ofstream(tree.path(std::string("bin/") + name)) << script;
      tree.chmod(std::string("bin/") + name, 0755);
    }
    emitter = std::make_shared<testing::RecordingEmitter>();
    setShellApp(emitter);
  }
  void TearDown() override { setShellApp(nullptr); }

  // The launches so far, once `n` have written their lines; sorted, as
  // they start on their own and may write in any order.
  std::vector<std::string> launches(size_t n) {
    std::vector<std::string> lines;
    for (int i = 0; i < 300; ++i) {
      lines.clear();
      std::ifstream in(tree.path("log"));
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= n) break;
      std::this_thread::sleep_for(10ms);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  testing::TempTree tree;
  std::shared_ptr<testing::RecordingEmitter> emitter;
  ScopedEnv path{"PATH", tree.path("bin").c_str()};
  ScopedEnv display{"DISPLAY", ":99"};
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};
};

// A directory whose name is not UTF-8 beside a planted file with the name a
// lossy page would send for it, and a directory that became a file after
// the search.
TEST_F(ServiceOpensTest, TheEntryShownOrNothing) {
  tree.file("root/dirX\xff/inside", 1000);
  tree.file("root/dirX\xef\xbf\xbd", 10);
  tree.file("root/victim/inside", 500);
  auto service = NewSearchService();
  SearchRequest request;
  request.Root = tree.path("root");
  request.DirSizes = true;
  request.ID = "s";
  std::string id;
  ASSERT_FALSE(service->Start(request, id));
  ASSERT_TRUE(emitter->waitFor(id, "search-done"));
  for (int i = 0; i < 500 && service->IsRunning(id); ++i) std::this_thread::sleep_for(10ms);

  // The texts the page got for the odd directory.
  std::string path, escaped;
  for (const auto& event : emitter->of(id)) {
    if (event.name != "search-results") continue;
    for (const auto& r : event.data["results"]) {
      if (r.value("escaped", "").find("dirX") == std::string::npos) continue;
      path = r["path"];
      escaped = r["escaped"];
    }
  }
  EXPECT_EQ(path, tree.path("root/dirX\xef\xbf\xbd"));  // what JSON can hold: not its name
  EXPECT_EQ(escaped, tree.path("root/dirX\\xff"));

  std::filesystem::remove_all(tree.path("root/victim"));
  tree.file("root/victim", 7);

  struct Case {
    std::string what;
    bool open;  // OpenInExplorer, else RevealInExplorer
    std::string text;
    std::string message;  // "" when it is done
  };
  const std::string victim = tree.path("root/victim");
  const Case cases[] = {
      {"the odd directory by its escaped text", true, escaped, ""},
      {"the lossy text, which names the planted file", true, path,
       "not a result of a search here: \"" + path + "\""},
      {"a directory that became a file", true, victim,
       "cannot open \"" + victim + "\": not a folder"},
      {"the file it became, revealed (selected, not opened)", false, victim, ""},
      {"the odd directory revealed", false, escaped, ""},
      {"the root's folder, which holds a result", true, tree.root(), ""},
      {"something else", true, "/etc", "not a result of a search here: \"/etc\""},
      {"a relative path", false, "root", "not a result of a search here: \"root\""},
  };
  for (const Case& c : cases) {
    const Error err = c.open ? service->OpenInExplorer(c.text) : service->RevealInExplorer(c.text);
    EXPECT_EQ(err.message(), c.message) << c.what;
  }
  std::vector<std::string> want = {
      "xdg-open " + fileURI(tree.path("root/dirX\xff")),
      "dbus-send " + fileURI(victim),
      "dbus-send " + fileURI(tree.path("root/dirX\xff")),
      "xdg-open " + fileURI(tree.root()),
  };
  std::sort(want.begin(), want.end());
  EXPECT_EQ(launches(want.size()), want);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(launches(want.size()), want);  // and nothing more
}

}  // namespace
}  // namespace sizemole::desktop
