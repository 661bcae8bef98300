// Tests of starting the file manager and the browser on Linux, with stand-in
// programs on PATH that write down how they were started.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/launch.h"
#include "platform/launch_posix.h"
#include "support/scoped_env.h"
#include "support/tree.h"

namespace sizemole {
namespace {

using namespace std::chrono_literals;

TEST(FileURI, EverythingButPlainBytesIsEncoded) {
  struct Case {
    const char* path;
    const char* uri;
  };
  // Encoding goes byte by byte: the one accented letter of the caf\xc3\xa9 row is two bytes in
  // UTF-8 and becomes %C3%A9.
  const Case cases[] = {
      {"/", "file:///"},
      {"/home/me/a-b_c.d~", "file:///home/me/a-b_c.d~"},
      {"/a b,c", "file:///a%20b%2Cc"},
      {"/-rf", "file:///-rf"},
      {"/q'\"`$;&|\\", "file:///q%27%22%60%24%3B%26%7C%5C"},
      {"/100%", "file:///100%25"},
      {"/line\nfeed\t", "file:///line%0Afeed%09"},
      {"/caf\xc3\xa9", "file:///caf%C3%A9"},
      {"/[x]?#", "file:///%5Bx%5D%3F%23"},
  };
  for (const Case& c : cases) EXPECT_EQ(fileURI(c.path), c.uri) << c.path;
}

using testing::ScopedEnv;

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.dir("bin");
    log = tree.path("log");
    // Each stand-in writes its name, its arguments and a separator, one to
    // a line, and the descriptors it was given; only shell built-ins, as
    // PATH holds nothing else.
    const std::string script =
        "#!/bin/sh\n"
        "{ printf '%s\\n' \"${0##*/}\" \"$@\"; for f in /proc/$$/fd/*; do printf 'fd %s\\n' "
        "\"${f##*/}\"; "
        "done; printf -- '--\\n'; } >> '" +
        log + "'\n" + "[ -e '" + tree.path("fail") +
        "' ] && [ \"${0##*/}\" = dbus-send ] && exit 1\nexit 0\n";
    // Both names get the same script, which tells them apart by $0. Once a file named fail exists
    // in the tree, dbus-send exits with 1, but only after logging its run.
    for (const char* name : {"dbus-send", "xdg-open"}) install(name, script);
  }

  void install(const std::string& name, const std::string& script) {
    const std::string path = tree.path("bin/" + name);
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is started.
    std::ofstream(path) << script;
    ::chmod(path.c_str(), 0755);
  }

  // The programs started so far: each its name and arguments; waits until
  // `n` have written their lines.
  std::vector<std::vector<std::string>> started(size_t n) {
    std::vector<std::vector<std::string>> runs;
    // Up to 500 tries 10 ms apart, about five seconds. After that the runs found so far are
    // returned, so a missing one fails the caller's comparison instead of hanging the test.
    for (int i = 0; i < 500; ++i) {
      // Each try reads the log from its start, so n counts all runs since SetUp, not those since
      // the last call.
      runs.clear();
      std::ifstream in(log);
      std::string line;
      std::vector<std::string> run;
      while (std::getline(in, line)) {
        if (line == "--") {
          runs.push_back(run);
          run.clear();
        } else if (line.rfind("fd ", 0) == 0) {
          fds.push_back(line.substr(3));
        } else {
          run.push_back(line);
        }
      }
      if (runs.size() >= n) break;
      // The next try reads these descriptors again, so keeping them would list them twice.
      fds.clear();
      std::this_thread::sleep_for(10ms);
    }
    return runs;
  }

  // Has to be declared before path: members are initialized in this order, and path's initializer
  // calls tree.path.
  testing::TempTree tree;
  std::string log;
  std::vector<std::string> fds;
  ScopedEnv path{"PATH", tree.path("bin").c_str()};
  ScopedEnv display{"DISPLAY", ":99"};
  // With this one cleared, DISPLAY alone stands for the desktop session, and a test ends the
  // session by clearing DISPLAY.
  ScopedEnv wayland{"WAYLAND_DISPLAY", nullptr};
  ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"};
};

using Runs = std::vector<std::vector<std::string>>;

// The arguments a reveal must give dbus-send, one string each. dbus-send splits array items at
// commas, so a comma in the path has to arrive as %2C.
std::vector<std::string> dbusCall(const std::string& uri) {
  return {"dbus-send",
          "--session",
          "--print-reply",
          "--dest=org.freedesktop.FileManager1",
          "--type=method_call",
          "/org/freedesktop/FileManager1",
          "org.freedesktop.FileManager1.ShowItems",
          "array:string:" + uri,
          "string:"};
}

TEST_F(LaunchTest, RevealAsksTheFileManagerOverDBus) {
  const std::string odd = "/srv/-x dir/it's, \"odd\"";
  EXPECT_FALSE(revealInFileManager(odd));
  EXPECT_EQ(started(1), (Runs{dbusCall("file:///srv/-x%20dir/it%27s%2C%20%22odd%22")}));
}

TEST_F(LaunchTest, RevealFallsBackToOpeningTheParentFolder) {
  std::ofstream(tree.path("fail")) << "";
  tree.dir("data");
  EXPECT_FALSE(revealInFileManager(tree.path("data/big file")));
  EXPECT_EQ(started(2), (Runs{dbusCall(fileURI(tree.path("data/big file"))),
                              {"xdg-open", fileURI(tree.path("data"))}}));
  // A parent that is a file by then is not opened: its application would
  // start.
  tree.file("plain", 10);
  EXPECT_FALSE(revealInFileManager(tree.path("plain/x")));
  // The third run is the dbus-send for plain/x. An xdg-open after it would be the fourth, and the
  // sleep gives it time to reach the log.
  EXPECT_EQ(started(3).size(), 3u);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(started(3).size(), 3u);
}

TEST_F(LaunchTest, RevealWithoutABusOrDBusSendOpensTheParentFolder) {
  {
    // A session bus can also be found through its socket below XDG_RUNTIME_DIR, so both variables
    // have to go.
    ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    ScopedEnv noRuntime("XDG_RUNTIME_DIR", nullptr);
    EXPECT_FALSE(revealInFileManager("/top"));
  }
  ::unlink(tree.path("bin/dbus-send").c_str());
  tree.dir("a/b");
  // The slash at the end does not count as an empty name: the parent opened for a/b/ is a, not
  // a/b.
  EXPECT_FALSE(revealInFileManager(tree.path("a/b/")));
  // The two start on their own and may log in either order.
  Runs runs = started(2);
  std::sort(runs.begin(), runs.end());
  EXPECT_EQ(runs, (Runs{{"xdg-open", "file:///"}, {"xdg-open", fileURI(tree.path("a"))}}));
}

TEST_F(LaunchTest, OpenAndBrowseUseTheDefaultHandler) {
  char cwd[4096];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  tree.dir("my folder");
  EXPECT_FALSE(openInFileManager(tree.path("my folder")));
  EXPECT_EQ(started(1), (Runs{{"xdg-open", fileURI(tree.path("my folder"))}}));
  // Made absolute against the working directory.
  ASSERT_EQ(::chdir(tree.path("my folder").c_str()), 0);
  tree.dir("my folder/rel");
  EXPECT_FALSE(openInFileManager("rel"));
  // The working directory is shared by the whole process and now lies in a tree that goes away
  // with the test.
  ASSERT_EQ(::chdir(cwd), 0);
  // The log keeps the earlier run at index 0, so the new one is at 1.
  EXPECT_EQ(started(2)[1],
            (std::vector<std::string>{"xdg-open", fileURI(tree.path("my folder/rel"))}));
  EXPECT_FALSE(openInBrowser("http://127.0.0.1:8080/?token=abc"));
  EXPECT_EQ(started(3)[2],
            (std::vector<std::string>{"xdg-open", "http://127.0.0.1:8080/?token=abc"}));

  EXPECT_EQ(openInBrowser("file:///etc/passwd").message(), "not a web address: file:///etc/passwd");
  EXPECT_EQ(openInBrowser("-x").message(), "not a web address: -x");
  EXPECT_EQ(openInFileManager("").message(), "no path given");
  std::this_thread::sleep_for(100ms);
  // Still three: the refused calls above started nothing.
  EXPECT_EQ(started(3).size(), 3u);
}

TEST_F(LaunchTest, NothingStartsWithoutADesktopSession) {
  ScopedEnv noDisplay("DISPLAY", nullptr);
  EXPECT_FALSE(hasDesktopSession());
  for (const Error& err :
       {revealInFileManager("/x"), openInFileManager("/x"), openInBrowser("http://x/")})
    EXPECT_EQ(err.message(),
              "no desktop session to open it in (neither DISPLAY nor WAYLAND_DISPLAY is set)");
  {
    ScopedEnv onWayland("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_TRUE(hasDesktopSession());
  }
  std::this_thread::sleep_for(100ms);
  struct stat st;
  EXPECT_NE(::stat(log.c_str(), &st), 0);  // nothing ran
}

// Only a folder is opened: a file would start its own application. It is
// checked just before, a link not followed.
TEST_F(LaunchTest, OpenStartsNothingForWhatIsNoFolder) {
  tree.file("file", 10);
  tree.dir("dir");
  tree.symlink("link", tree.path("dir"));
  const struct {
    std::string path, message;
  } cases[] = {
      {tree.path("file"), "cannot open \"" + tree.path("file") + "\": not a folder"},
      {tree.path("link"), "cannot open \"" + tree.path("link") + "\": not a folder"},
      {tree.path("gone"), "cannot open \"" + tree.path("gone") + "\": no such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(openInFileManager(c.path).message(), c.message);
  std::this_thread::sleep_for(100ms);
  struct stat st;
  EXPECT_NE(::stat(log.c_str(), &st), 0);  // nothing ran
}

TEST_F(LaunchTest, AMissingProgramIsAnErrorOfStartingIt) {
  ::unlink(tree.path("bin/xdg-open").c_str());
  // The root is a folder, so the check for one passes and the error comes from the start itself.
  EXPECT_EQ(openInFileManager("/").message(), "cannot start xdg-open: no such file or directory");
}

TEST_F(LaunchTest, ChildrenGetNoDescriptorsAndAreReaped) {
  // Inheritable descriptors, as a socket a library opened might be; high
  // numbers, apart from those the shell uses itself.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // dup2 leaves close-on-exec off on the copies, so 50 and 51 reach the child unless the launcher
  // sees to it.
  const int leak[2] = {::dup2(pipeFds[0], 50), ::dup2(pipeFds[1], 51)};
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  EXPECT_FALSE(openInFileManager("/"));
  ASSERT_EQ(started(1).size(), 1u);
  // A pattern that matches nothing would be logged as the single entry "fd *", and the loop below
  // would pass without having tested anything.
  EXPECT_GE(fds.size(), 3u);  // the listing worked
  for (const std::string& fd : fds) {
    EXPECT_NE(fd, std::to_string(leak[0]));
    EXPECT_NE(fd, std::to_string(leak[1]));
  }
  ::close(leak[0]);
  ::close(leak[1]);

  // No child of this process stays behind as a zombie.
  const std::string self = std::to_string(::getpid());
  bool zombie = true;
  // Reaping may come a little after the child's exit, so up to 200 scans are made, 10 ms apart,
  // until one finds no zombie.
  for (int i = 0; i < 200 && zombie; ++i) {
    zombie = false;
    DIR* proc = ::opendir("/proc");
    while (dirent* e = ::readdir(proc)) {
      std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
      std::string line;
      // Skips entries that are no process, and processes that ended since they were listed.
      if (!std::getline(stat, line)) continue;
      // The program name stands in parentheses and may hold some itself, so reading starts after
      // the last one: "12 (a) b) Z 7" leaves "Z 7", the state and the parent's id.
      std::istringstream fields(line.substr(line.rfind(')') + 2));
      std::string state, ppid;
      fields >> state >> ppid;
      if (ppid == self && state == "Z") zombie = true;
    }
    ::closedir(proc);
    if (zombie) std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(zombie);
}

}  // namespace
}  // namespace sizemole
