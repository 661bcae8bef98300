// Tests of writing a whole file that need POSIX: permissions, links, and a
// write that fails half-way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/file.h"
#include "support/tree.h"

namespace sizemole {
namespace {

using testing::TempTree;

// Runs writeFileReplacing on real files in a TempTree, reading results back with readFile for the
// bytes and modeOf for the permission bits. One test takes a file through creation, replacement
// and a write through a link; the other makes a write fail and checks what is left. The umask, the
// size limit and the signal action belong to the whole process, so each is put back straight after
// the call that needs it.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(WriteFileReplacingPosix, AReplacedFileKeepsItsPermissionsAndALinkIsFollowed) {
  TempTree tree;
  const std::string secret = tree.path("private.csv");
  ASSERT_FALSE(writeFileReplacing(secret, "old"));
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  ASSERT_FALSE(writeFileReplacing(secret, "new"));
  EXPECT_EQ(readFile(secret), "new");
  EXPECT_EQ(modeOf(secret), 0600u);

  // A new file gets what the user's mask allows.
  const mode_t mask = ::umask(022);
  ASSERT_FALSE(writeFileReplacing(tree.path("fresh.csv"), "x"));
  ::umask(mask);
  EXPECT_EQ(modeOf(tree.path("fresh.csv")), 0644u);

  tree.symlink("link.csv", tree.path("private.csv"));
  ASSERT_FALSE(writeFileReplacing(tree.path("link.csv"), "through the link"));
  EXPECT_EQ(readFile(secret), "through the link");
  EXPECT_TRUE(std::filesystem::is_symlink(tree.path("link.csv")));
}

TEST(WriteFileReplacingPosix, AWriteThatFailsHalfWayLeavesTheOldFile) {
  TempTree tree;
  const std::string path = tree.path("report.csv");
  ASSERT_FALSE(writeFileReplacing(path, "the old report\n"));

  // A file size limit makes the write fail after 4 KiB, as a full disk would.
  struct sigaction ignore {
  }, old{};
  // Passing the size limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
  // write fail with EFBIG, the "file too large" expected below.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit limit{}, saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Only the soft limit is lowered; an unprivileged process could not raise the hard one again.
  limit = saved;
  limit.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const Error err = writeFileReplacing(path, std::string(100000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old, nullptr);

  EXPECT_EQ(err.message(), "cannot write " + path + ": file too large");
  EXPECT_EQ(readFile(path), "the old report\n");
  // The full listing is compared, so a leftover temporary file fails the test too.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(tree.root()))
    left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"report.csv"});
}

}  // namespace
}  // namespace sizemole
