// Tests of the freedesktop.org trash on real files: the home trash, a second
// file system (a tmpfs in a private mount namespace) with each kind of top
// directory trash, name clashes, odd names, files changed since the search,
// a read-only file system, and the entries read back by trash clients that
// are not ours (trash-cli, GIO).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/trash.h"
#include "support/tree.h"

namespace sizemole {
namespace {

using testing::TempTree;
using Status = TrashOutcome::Status;

// What a program wrote on standard output and how it ended; its standard
// error goes to the test's.
struct Ran {
  int status = -1;  // the exit status; -1 when it did not exit
  std::string out;
  int exitCode() const { return status; }
};

// Runs a program found on the search path with its standard input from
// `input`, in the test's environment.
Ran run(const std::vector<std::string>& argv, const std::string& input = "") {
  Ran ran;
  int out[2], in[2];
  if (::pipe(out) != 0 || ::pipe(in) != 0) return ran;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  if (::write(in[1], input.data(), input.size()) < 0) ran.out = "(no input written)";
  ::close(in[1]);
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) ran.out.append(buf, size_t(n));
  ::close(out[0]);
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
    ran.status = WEXITSTATUS(status);
  return ran;
}

// What the walker records of a file (not following a link at its end).
TrashFile seen(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return {path,
          {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), st.st_size, true},
          FileTime::fromUnix(st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec))};
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The names in a directory, sorted; empty when it does not exist.
std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
        out.emplace_back(e->d_name);
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The DeletionDate of now, local time, as the trash writes it.
std::string localDate(std::time_t t) {
  struct tm tm {};
  ::localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  return buf;
}

// The "DeletionDate=" line of an info text is one of the seconds in
// [from, to].
bool datedBetween(const std::string& info, std::time_t from, std::time_t to) {
  for (std::time_t t = from; t <= to; ++t)
    if (info.find("\nDeletionDate=" + localDate(t) + "\n") != std::string::npos) return true;
  return false;
}

std::string uid() { return std::to_string(::geteuid()); }

// Runs `body` in a child process with a mount namespace of its own, in
// which `mountPoint` holds a fresh tmpfs. The test fails when the body
// does; it is skipped where no mount namespace can be made.
void withTmpfs(const std::string& mountPoint, const std::function<void()>& body) {
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      ::_exit(77);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "mode=0755") != 0) ::_exit(78);
    body();
    std::fflush(stdout);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here (needs root)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks in the private mount namespace failed (above)";
}

class TrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_DATA_HOME")) oldXdg_ = old;
    tree.dir("data");
    tree.dir("docs");
    ::setenv("XDG_DATA_HOME", tree.path("data").c_str(), 1);
  }
  void TearDown() override {
    if (oldXdg_) {
      ::setenv("XDG_DATA_HOME", oldXdg_->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }
  std::string home() const { return tree.path("data/Trash"); }
  // Makes a file holding `text` below the tree.
  std::string make(const std::string& rel, const std::string& text) {
    tree.file(rel, 0);
    writeFile(tree.path(rel), text);
    return tree.path(rel);
  }
  static std::vector<TrashOutcome> move(const std::vector<TrashFile>& files) {
    return systemTrash().moveToTrash(files);
  }

  TempTree tree;

 private:
  std::optional<std::string> oldXdg_;
};

TEST_F(TrashTest, HomeTrashOnTheSameFileSystem) {
  const std::string file = make("docs/report.pdf", "contents");
  const std::time_t before = std::time(nullptr);
  auto out = move({seen(file)});
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].status, Status::Moved) << out[0].reason;
  EXPECT_EQ(out[0].reason, "");
  EXPECT_FALSE(exists(file));
  EXPECT_EQ(readFile(home() + "/files/report.pdf"), "contents");
  const std::string info = readFile(home() + "/info/report.pdf.trashinfo");
  EXPECT_EQ(info.substr(0, info.find("DeletionDate=")),
            "[Trash Info]\nPath=" + percentEncodePath(file) + "\n");
  EXPECT_TRUE(datedBetween(info, before, after)) << info;
  // Made as the base directory rules want.
  struct stat st;
  ASSERT_EQ(::stat(home().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(systemTrash().placeName(), "Trash");
}

TEST_F(TrashTest, NameClashesAndOddNames) {
  // Two files of the same name from different folders, one whose name is
  // already taken in files/ by a stray entry, and names that must be
  // percent-encoded.
  const std::string a = make("docs/one/same.txt", "first");
  const std::string b = make("docs/two/same.txt", "second");
  const std::string c = make("docs/stray.iso", "third");
  tree.dir("data/Trash/files");
  writeFile(home() + "/files/stray.iso", "not ours");
  const std::vector<std::string> odd = {"a b.txt", "100%.txt", "new\nline", "bad\xff\xfe.bin",
                                        std::string(250, 'n') + ".x"};
  std::vector<TrashFile> files = {seen(a), seen(b), seen(c)};
  for (const std::string& name : odd) files.push_back(seen(make("docs/" + name, name)));
  auto out = move(files);
  ASSERT_EQ(out.size(), files.size());
  for (const TrashOutcome& o : out) EXPECT_EQ(o.status, Status::Moved) << o.reason;

  EXPECT_EQ(readFile(home() + "/files/same.txt"), "first");
  EXPECT_EQ(readFile(home() + "/files/same.2.txt"), "second");
  EXPECT_EQ(readFile(home() + "/files/stray.2.iso"), "third");
  EXPECT_EQ(readFile(home() + "/files/stray.iso"), "not ours");
  EXPECT_NE(readFile(home() + "/info/same.2.txt.trashinfo").find("\nPath=" + percentEncodePath(b)),
            std::string::npos);
  EXPECT_FALSE(exists(home() + "/info/stray.iso.trashinfo"));  // the stray keeps its name
  const std::string dir = percentEncodePath(tree.path("docs"));
  for (const auto& [name, encoded] :
       std::vector<std::pair<std::string, std::string>>{{"a b.txt", "a%20b.txt"},
                                                        {"100%.txt", "100%25.txt"},
                                                        {"new\nline", "new%0Aline"},
                                                        {"bad\xff\xfe.bin", "bad%FF%FE.bin"}}) {
    EXPECT_EQ(readFile(home() + "/files/" + name), name);
    EXPECT_NE(readFile(home() + "/info/" + name + ".trashinfo")
                  .find("\nPath=" + dir + "/" + encoded + "\n"),
              std::string::npos)
        << name;
  }
  // A long name is cut to fit with ".trashinfo"; Path keeps it whole.
  const std::string cut = std::string(243, 'n') + ".x";
  EXPECT_EQ(readFile(home() + "/files/" + cut), odd.back());
  EXPECT_NE(readFile(home() + "/info/" + cut + ".trashinfo").find("/" + odd.back() + "\n"),
            std::string::npos);
  // Every entry has its info and nothing else is left in info/.
  std::vector<std::string> infos;
  for (const std::string& f : names(home() + "/files"))
    if (f != "stray.iso") infos.push_back(f + ".trashinfo");
  std::sort(infos.begin(), infos.end());
  EXPECT_EQ(names(home() + "/info"), infos);
}

TEST_F(TrashTest, FilesChangedSinceTheSearchAreLeftAlone) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> change;
  };
  make("docs/target", "link target");
  const Case cases[] = {
      {"replaced by a link",
       [](const std::string& p) {
         ::unlink(p.c_str());
         ASSERT_EQ(::symlink("target", p.c_str()), 0);
       }},
      {"replaced by another file of the same name",
       [](const std::string& p) {
         writeFile(p + ".new", "same size");  // both at once: another inode
         ASSERT_EQ(::rename((p + ".new").c_str(), p.c_str()), 0);
       }},
      {"grown", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }},
      {"touched",
       [](const std::string& p) {
         struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 5}};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
       }},
      {"replaced by a directory",
       [](const std::string& p) {
         ::unlink(p.c_str());
         ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
       }},
      {"gone", [](const std::string& p) { ::unlink(p.c_str()); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string file = make("docs/c" + std::to_string(n++), "same size");
    const TrashFile before = seen(file);
    c.change(file);
    auto out = move({before});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].status, Status::Changed) << c.what;
    EXPECT_EQ(out[0].reason, "changed since the search") << c.what;
  }
  // Nothing reached the trash, not even a reserved entry.
  EXPECT_EQ(names(home() + "/files"), std::vector<std::string>{});
  EXPECT_EQ(names(home() + "/info"), std::vector<std::string>{});
  EXPECT_EQ(readFile(tree.path("docs/target")), "link target");
}

TEST_F(TrashTest, AResultReachedThroughALinkIsNotMoved) {
  const std::string target = make("docs/real.bin", "data");
  tree.symlink("docs/via-link.bin", target);
  TrashFile f = seen(target);
  f.path = tree.path("docs/via-link.bin");  // as a walk following links reports it
  auto out = move({f});
  EXPECT_EQ(out[0].status, Status::Changed);
  EXPECT_EQ(out[0].reason, "a link to the file the search saw: only the file itself can be moved");
  EXPECT_TRUE(exists(target));
  EXPECT_TRUE(exists(f.path));
}

TEST_F(TrashTest, ADirectoryOfTheResultsPathMayBeALink) {
  // The path a walk gives through a followed directory link: the entry
  // records where the file really was, so that it is restored there.
  const std::string file = make("docs/real/movie.mkv", "frames");
  tree.symlink("docs/alias", tree.path("docs/real"));
  TrashFile f = seen(file);
  f.path = tree.path("docs/alias/movie.mkv");
  auto out = move({f});
  EXPECT_EQ(out[0].status, Status::Moved) << out[0].reason;
  EXPECT_NE(
      readFile(home() + "/info/movie.mkv.trashinfo").find("\nPath=" + percentEncodePath(file)),
      std::string::npos);
}

TEST_F(TrashTest, TopDirectoryTrashesOnASecondFileSystem) {
  const std::string mnt = tree.path("mnt");
  tree.dir("mnt");
  withTmpfs(mnt, [&] {
    struct Case {
      const char* what;
      std::function<void()> prepare;
      std::string trashDir;  // where the file must go
    };
    const Case cases[] = {
        {"no .Trash: .Trash-$uid is made", [] {}, ".Trash-" + uid()},
        {"a sticky .Trash is used",
         [&] { ASSERT_EQ(::mkdir((mnt + "/.Trash").c_str(), 01777), 0); }, ".Trash/" + uid()},
        {"a .Trash that is a link is not used",
         [&] {
           ASSERT_EQ(::mkdir((mnt + "/elsewhere").c_str(), 01777), 0);
           ASSERT_EQ(::symlink("elsewhere", (mnt + "/.Trash").c_str()), 0);
         },
         ".Trash-" + uid()},
        {"a .Trash without the sticky bit is not used",
         [&] { ASSERT_EQ(::mkdir((mnt + "/.Trash").c_str(), 0777), 0); }, ".Trash-" + uid()},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      // A fresh top directory for each case.
      ASSERT_EQ(::system(("rm -rf '" + mnt + "'/.[!.]* '" + mnt + "'/*").c_str()), 0);
      ASSERT_EQ(::chmod(mnt.c_str(), 0755), 0);
      c.prepare();
      ASSERT_EQ(::mkdir((mnt + "/sub dir").c_str(), 0755), 0);
      const std::string file = mnt + "/sub dir/disk image.iso";
      writeFile(file, "image");
      auto out = move({seen(file)});
      EXPECT_EQ(out[0].status, Status::Moved) << out[0].reason;
      const std::string trash = mnt + "/" + c.trashDir;
      EXPECT_EQ(readFile(trash + "/files/disk image.iso"), "image");
      EXPECT_NE(readFile(trash + "/info/disk image.iso.trashinfo")
                    .find("\nPath=sub%20dir/disk%20image.iso\n"),
                std::string::npos);  // relative to the top directory
      struct stat st;
      ASSERT_EQ(::lstat(trash.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      EXPECT_EQ(names(mnt + "/elsewhere"), std::vector<std::string>{});  // untouched
      EXPECT_EQ(names(home() + "/files"), std::vector<std::string>{});
    }

    // A .Trash-$uid that is a link, or a file, is no trash at all: the file
    // stays where it is.
    for (const char* kind : {"link", "file"}) {
      SCOPED_TRACE(kind);
      ASSERT_EQ(::system(("rm -rf '" + mnt + "'/.[!.]* '" + mnt + "'/*").c_str()), 0);
      const std::string own = mnt + "/.Trash-" + uid();
      if (std::string_view(kind) == "link") {
        ASSERT_EQ(::mkdir((mnt + "/elsewhere").c_str(), 0700), 0);
        ASSERT_EQ(::symlink("elsewhere", own.c_str()), 0);
      } else {
        writeFile(own, "");
      }
      const std::string file = mnt + "/kept.bin";
      writeFile(file, "kept");
      auto out = move({seen(file)});
      EXPECT_EQ(out[0].status, Status::NoTrash);
      EXPECT_EQ(out[0].reason, "no trash on this file system: " + own + " is not a folder");
      EXPECT_EQ(readFile(file), "kept");
      EXPECT_EQ(names(mnt + "/elsewhere"), std::vector<std::string>{});
    }
  });
}

TEST_F(TrashTest, AReadOnlyFileSystemIsRefusedWithNothingMoved) {
  const std::string mnt = tree.path("mnt");
  tree.dir("mnt");
  withTmpfs(mnt, [&] {
    writeFile(mnt + "/a.bin", "a");
    ASSERT_EQ(::mkdir((mnt + "/.Trash-" + uid()).c_str(), 0700), 0);  // even with a trash there
    writeFile(mnt + "/b.bin", "b");
    const std::vector<TrashFile> files = {seen(mnt + "/a.bin"), seen(mnt + "/b.bin")};
    ASSERT_EQ(::mount("none", mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    auto out = move(files);
    ASSERT_EQ(out.size(), 2u);
    for (const TrashOutcome& o : out) {
      EXPECT_EQ(o.status, Status::NoTrash);
      EXPECT_EQ(o.reason, "no trash on this file system: read-only file system");
    }
    EXPECT_EQ(readFile(mnt + "/a.bin"), "a");
    EXPECT_EQ(readFile(mnt + "/b.bin"), "b");
    EXPECT_EQ(names(mnt), (std::vector<std::string>{".Trash-" + uid(), "a.bin", "b.bin"}));
    EXPECT_EQ(names(mnt + "/.Trash-" + uid()), std::vector<std::string>{});
  });
}

// The entries as trash clients that are not ours read them.
class TrashClientsTest : public TrashTest {
 protected:
  static bool have(const char* tool) {
    return run({"sh", "-c", std::string("command -v ") + tool}).exitCode() == 0;
  }
};

TEST_F(TrashClientsTest, TrashCliListsAndRestoresByteForByte) {
  if (!have("trash-list") || !have("trash-restore")) GTEST_SKIP() << "trash-cli is not installed";
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  const std::string a = make("docs/a b%.bin", bytes);
  const std::string b = make("docs/r\xc3\xa9sum\xc3\xa9.txt", "text");
  const std::time_t before = std::time(nullptr);
  auto out = move({seen(a), seen(b)});
  for (const TrashOutcome& o : out) ASSERT_EQ(o.status, Status::Moved) << o.reason;

  const Ran list = run({"trash-list"});
  EXPECT_EQ(list.exitCode(), 0) << list.out;
  // "YYYY-MM-DD hh:mm:ss /original/path" per entry, in some order.
  std::vector<std::string> lines;
  std::istringstream in(list.out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end(),
            [](const std::string& x, const std::string& y) { return x.substr(20) < y.substr(20); });
  ASSERT_EQ(lines.size(), 2u) << list.out;
  EXPECT_EQ(lines[0].substr(19), " " + a);
  EXPECT_EQ(lines[1].substr(19), " " + b);
  std::string date = lines[0].substr(0, 19);
  date[10] = 'T';
  EXPECT_GE(date, localDate(before));
  EXPECT_LE(date, localDate(std::time(nullptr)));

  // trash-restore asks which entry below the folder to put back: each in turn.
  for (int i = 0; i < 2; ++i) {
    const Ran restore = run({"trash-restore", tree.path("docs")}, "0\n");
    EXPECT_EQ(restore.exitCode(), 0) << restore.out;
  }
  EXPECT_EQ(readFile(a), bytes);
  EXPECT_EQ(readFile(b), "text");
  EXPECT_EQ(names(home() + "/files"), std::vector<std::string>{});
}

TEST_F(TrashClientsTest, GioListsTheEntriesWithTheirOriginalPaths) {
  if (!have("gio") || !have("dbus-run-session") || !exists("/usr/libexec/gvfsd-trash"))
    GTEST_SKIP() << "GIO's trash needs gio, gvfs and dbus-run-session";
  const std::string a = make("docs/a b.txt", "a");
  const std::string b = make("docs/new\nline", "b");
  auto out = move({seen(a), seen(b)});
  for (const TrashOutcome& o : out) ASSERT_EQ(o.status, Status::Moved) << o.reason;
  const Ran list = run({"dbus-run-session", "--", "gio", "trash", "--list"});
  EXPECT_EQ(list.exitCode(), 0) << list.out;
  // "trash:///NAME<tab>ORIGINAL PATH" per entry.
  EXPECT_NE(list.out.find("trash:///a%20b.txt\t" + a + "\n"), std::string::npos) << list.out;
  // gio writes the line feed of the name as \x0a.
  EXPECT_NE(list.out.find("trash:///new%0Aline\t" + tree.path("docs") + "/new\\x0aline\n"),
            std::string::npos)
      << list.out;
}

}  // namespace
}  // namespace sizemole
