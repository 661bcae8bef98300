// Tests of the Linux file-system seam: how directories below a root open.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/limits.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "platform/fs.h"
#include "support/tree.h"

namespace sizemole {
namespace {

using testing::TempTree;

// Opens path with a reader, as a walk does, and gives the outcome.
OpenResult openWith(DirReader& reader, const std::string& path, size_t rootLen, bool follow) {
  std::shared_ptr<OpenDirectory> dir;
  return reader.open(path, rootLen, follow, nullptr, dir);
}

// What opening each path gives, with and without links followed. Returns
// the number of mismatches, each reported.
int checkOpens(const TempTree& t, bool lastComponentOnly) {
  struct Case {
    std::string path;  // relative to the tree
    std::string root;  // the root it lies below
    OpenResult plain, following;
  };
  const std::vector<Case> cases = {
      {"real/sub", "real", OpenResult::Opened, OpenResult::Opened},
      {"real", "real", OpenResult::Opened, OpenResult::Opened},
      {"real/link-to-dir", "real", OpenResult::Link, OpenResult::Opened},
      {"real/link-to-dir/inner", "real", OpenResult::Link, OpenResult::Opened},
      {"real/missing", "real", OpenResult::Failed, OpenResult::Failed},
      {"real/file", "real", OpenResult::Failed, OpenResult::Failed},
      {"real/dangling", "real", OpenResult::Link, OpenResult::Failed},
      // The root's own path follows links.
      {"root-link", "root-link", OpenResult::Opened, OpenResult::Opened},
      {"root-link/sub", "root-link", OpenResult::Opened, OpenResult::Opened},
  };
  int bad = 0;
  std::unique_ptr<DirReader> reader = systemFileSystem().newReader();
  for (const Case& c : cases) {
    // Without openat2 only the last component is guarded.
    if (lastComponentOnly && c.path == "real/link-to-dir/inner") continue;
    for (bool follow : {false, true}) {
      const std::string path = t.path(c.path);
      OpenResult got = openWith(*reader, path, t.path(c.root).size(), follow);
      OpenResult want = follow ? c.following : c.plain;
      if (got != want) {
        ADD_FAILURE() << c.path << (follow ? " following links" : "") << ": got "
                      << static_cast<int>(got) << ", want " << static_cast<int>(want);
        ++bad;
      }
    }
  }
  return bad;
}

class ReaderOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    t.dir("real/sub");
    t.file("real/file", 1);
    t.file("elsewhere/inner/x", 1);
    t.symlink("real/link-to-dir", t.path("elsewhere"));
    t.symlink("real/dangling", t.path("nowhere"));
    t.symlink("root-link", t.path("real"));
  }
  TempTree t;
};

TEST_F(ReaderOpen, LinksBelowTheRootAreRefusedUnlessFollowed) {
  EXPECT_EQ(checkOpens(t, false), 0);
}

TEST_F(ReaderOpen, WithoutOpenat2TheLastComponentIsStillGuarded) {
  // A child where openat2 answers ENOSYS, as on kernels before 5.6.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    struct sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog prog = {static_cast<unsigned short>(std::size(filter)), filter};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0)
      _exit(77);
    _exit(checkOpens(t, true) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no seccomp filter can be installed here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ReaderOpenDeep, PathsBeyondTheLimitOpenInStepsAndStillRefuseLinks) {
  TempTree t(testing::memoryTempBase());
  t.file("elsewhere/inner/x", 1);
  std::string linkDir;
  const std::string bottom = t.chain("deep", 3000, "dd", [&](int fd, int level) {
    if (level == 2500) {
      ASSERT_EQ(symlinkat(t.path("elsewhere").c_str(), fd, "ln"), 0);
    }
  });
  const std::string viaLink = bottom.substr(0, t.path("deep").size() + 2500 * 3) + "/ln/inner";
  ASSERT_GT(viaLink.size(), size_t{PATH_MAX});
  struct Case {
    std::string path;
    bool follow;
    OpenResult want;
  };
  for (const Case& c :
       {Case{bottom, false, OpenResult::Opened}, Case{viaLink, false, OpenResult::Link},
        Case{viaLink, true, OpenResult::Opened},
        Case{bottom + "/missing", false, OpenResult::Failed}}) {
    // A fresh reader each time, so nothing it read before serves as anchor.
    std::unique_ptr<DirReader> reader = systemFileSystem().newReader();
    EXPECT_EQ(openWith(*reader, c.path, t.root().size(), c.follow), c.want)
        << c.path.size() << " bytes, following " << c.follow;
  }
  bool isDir = false;
  EXPECT_FALSE(systemFileSystem().isDirectory(bottom, isDir));
  EXPECT_TRUE(isDir);
}

}  // namespace
}  // namespace sizemole
