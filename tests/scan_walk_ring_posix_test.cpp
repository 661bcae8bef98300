// Tests of the walker on real trees with each way the Linux file system
// calls the system: lookups through io_uring, one by one, and one by one
// again when the kernel refuses io_uring.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <tuple>

#include "platform/fs_posix.h"
#include "scan/walk.h"
#include "support/tree.h"
#include "support/walk_support.h"

namespace sizemole {
namespace {

using testing::opts;
using testing::TempTree;

WalkOutcome walkOn(FileSystem& fs, const WalkOptions& o) {
  CancelToken token;
  return Walk(token, o, fs);
}

using Row = std::tuple<std::string, int64_t, int64_t, int32_t, bool>;

std::vector<Row> rows(const WalkOutcome& out) {
  std::vector<Row> v;
  for (const Result& r : out.results)
    v.emplace_back(r.Path, r.Size, r.ModTime.sec, r.ModTime.nsec, r.IsDir);
  return v;
}

// Files of many sizes and times in directories of many widths, a file with
// several names, and links.
class WalkRing : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int d = 0; d < 30; ++d) {
      const std::string dir = "d" + std::to_string(d);
      for (int f = 0; f < 3 + d * 7; ++f)
        t.file(dir + "/f" + std::to_string(f), (d * 7919 + f * 104729) % 1000003,
               1600000000 + d * 1000 + f, f * 1000);
    }
    // Files with data, whose space on disk is not nothing.
    for (int d = 0; d < 5; ++d) {
      const std::string data(1000 + 3000 * d, 'x');
      const std::string path = t.path("d" + std::to_string(d) + "/data");
      int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
      ::close(fd);
    }
    t.file("shared/original", 123456, 1700000000, 5);
    ASSERT_EQ(::link(t.path("shared/original").c_str(), t.path("d3/second-name").c_str()), 0);
    t.symlink("d4/to-file", t.path("d5/f1"));
    // Which path reaches the directory first depends on the timing: what it
    // holds stays out of the results.
    t.file("small/s", 1);
    t.symlink("d4/to-dir", t.path("small"));
  }

  // The walks to compare: plain, in directory mode, by space on disk, with
  // links followed.
  std::vector<WalkOptions> variants() const {
    std::vector<WalkOptions> v(4, opts({t.root()}, 50, 2));
    v[1].DirSizes = true;
    v[2].Allocated = true;
    v[3].FollowLinks = true;
    return v;
  }

  TempTree t;
};

TEST_F(WalkRing, LookupsThroughTheRingGiveWhatLookupsOneByOneGive) {
  PosixFileSystem oneByOne({IoMode::Synchronous});
  PosixFileSystem ring({IoMode::Asynchronous});
  for (const WalkOptions& o : variants()) {
    const WalkOutcome want = walkOn(oneByOne, o);
    const WalkOutcome got = walkOn(ring, o);
    EXPECT_EQ(got.stats, want.stats);
    EXPECT_EQ(rows(got), rows(want));
  }
  EXPECT_EQ(oneByOne.ringLookups(), 0);
  if (ring.ringLookups() == 0) GTEST_SKIP() << "the kernel offers no io_uring here";
}

TEST_F(WalkRing, RefusedRingFallsBackToLookupsOneByOne) {
  PosixFileSystem oneByOne({IoMode::Synchronous});
  PosixFileSystem refused({IoMode::Asynchronous, true});
  for (const WalkOptions& o : variants()) {
    const WalkOutcome want = walkOn(oneByOne, o);
    const WalkOutcome got = walkOn(refused, o);
    EXPECT_EQ(got.stats, want.stats);
    EXPECT_EQ(rows(got), rows(want));
  }
  EXPECT_EQ(refused.ringLookups(), 0);
}

TEST_F(WalkRing, RingSetupThatFailsInTheKernelFallsBack) {
  PosixFileSystem oneByOne({IoMode::Synchronous});
  const Stats want = walkOn(oneByOne, variants()[0]).stats;
  // A child where io_uring_setup fails as a seccomp filter or
  // io_uring_disabled makes it fail: EPERM, and ENOSYS as on old kernels.
  for (int err : {EPERM, ENOSYS}) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      struct sock_filter filter[] = {
          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_io_uring_setup, 0, 1),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(err)),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      };
      struct sock_fprog prog = {static_cast<unsigned short>(std::size(filter)), filter};
      if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
          syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0)
        _exit(77);
      PosixFileSystem ring({IoMode::Asynchronous});
      struct {
        Stats stats;
        int64_t ringLookups;
      } got{walkOn(ring, variants()[0]).stats, ring.ringLookups()};
      _exit(write(fds[1], &got, sizeof got) == sizeof got ? 0 : 3);
    }
    close(fds[1]);
    struct {
      Stats stats;
      int64_t ringLookups;
    } got{};
    const ssize_t n = read(fds[0], &got, sizeof got);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no seccomp filter can be installed here";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof got));
    EXPECT_EQ(got.stats, want) << "errno " << err;
    EXPECT_EQ(got.ringLookups, 0) << "errno " << err;
  }
}

// The adaptive mode keeps off the ring while the processors are busy,
// judged from the first line of /proc/stat.
TEST(ProcessorTimes, FirstLineOfProcStat) {
  struct Case {
    const char* line;
    bool ok;
    int64_t total, idle;
  } cases[] = {
      {"cpu  100 2 30 400 5 6 7 8 9 10\ncpu0 1 2 3 4", true, 558, 405},
      {"cpu  100 2 30 400 5 6 7 8\n", true, 558, 405},
      {"cpu  100 2 30 400", true, 532, 400},          // an old kernel's four fields
      {"cpu  100 2 30 400 5 6 7 8", true, 558, 405},  // cut by the read
      {"cpu0 100 2 30 400 5 6 7 8", false, 0, 0},
      {"cpu  100 2 30", false, 0, 0},
      {"intr 1 2 3 4 5", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    int64_t total = -1, idle = -1;
    EXPECT_EQ(parseProcessorTimes(c.line, total, idle), c.ok) << c.line;
    if (c.ok) {
      EXPECT_EQ(total, c.total) << c.line;
      EXPECT_EQ(idle, c.idle) << c.line;
    }
  }
}

}  // namespace
}  // namespace sizemole
