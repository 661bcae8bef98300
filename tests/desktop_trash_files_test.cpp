// The service's Trash on real files with the real walker and the system's
// trash: what the walk records of each file is what the check before the
// move finds, so unchanged files go and changed ones stay.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "desktop/appref.h"
#include "desktop/service.h"
#include "platform/path.h"
#include "support/tree.h"

namespace sizemole::desktop {
namespace {

using sizemole::testing::TempTree;
using namespace std::chrono_literals;

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// The home trash of a POSIX system goes into the test's tree.
class ScopedDataHome {
 public:
  explicit ScopedDataHome(const std::string& dir) {
    if (kPathSeparator != '/') return;
    if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old;
    set(dir.c_str());
  }
  ~ScopedDataHome() {
    if (kPathSeparator != '/') return;
    set(old_ ? old_->c_str() : nullptr);
  }

 private:
  static void set(const char* value) {
#ifdef _WIN32
    (void)value;
#else
    if (value) {
      ::setenv("XDG_DATA_HOME", value, 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
#endif
  }
  std::optional<std::string> old_;
};

TEST(SearchServiceTrashFiles, UnchangedResultsMoveAndChangedOnesStay) {
  TempTree tree;
  tree.dir("data");
  ScopedDataHome home(tree.path("data"));
  tree.file("scan/keep/big.iso", 4000, 1700000000, 123456789);
  tree.file("scan/keep/mid.bin", 3000);
  tree.file("scan/grows.log", 2000);
  tree.file("scan/replaced.txt", 1000);

  std::shared_ptr<SearchService> service = NewSearchService();
  SearchRequest request;
  request.Root = tree.path("scan");
  std::string id;
  ASSERT_FALSE(service->Start(request, id));
  for (int i = 0; i < 3000 && service->IsRunning(id); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(service->latestFinished());
  ASSERT_EQ(service->latestFinished()->results().size(), 4u);

  { std::ofstream(tree.path("scan/grows.log"), std::ios::app) << "more"; }
  // Another file of the same name and size: made before the first goes, so
  // that it cannot get its number.
  tree.file("scan/replacement", 1000);
  ASSERT_EQ(std::remove(tree.path("scan/replaced.txt").c_str()), 0);
  ASSERT_EQ(
      std::rename(tree.path("scan/replacement").c_str(), tree.path("scan/replaced.txt").c_str()),
      0);

  const std::vector<std::string> paths = {
      tree.path("scan/keep/big.iso"), tree.path("scan/keep/mid.bin"), tree.path("scan/grows.log"),
      tree.path("scan/replaced.txt")};
  const TrashReport report = service->Trash(id, paths);
  ASSERT_EQ(report.Items.size(), 4u);
  for (size_t i = 2; i < 4; ++i) {
    EXPECT_FALSE(report.Items[i].Moved) << paths[i];
    EXPECT_EQ(report.Items[i].Reason, "changed since the search") << paths[i];
    EXPECT_TRUE(exists(paths[i])) << paths[i];
  }
  for (size_t i = 0; i < 2; ++i) {
    const TrashItem& item = report.Items[i];
    if (kPathSeparator == '/') {
      EXPECT_TRUE(item.Moved) << paths[i] << ": " << item.Reason;
    } else if (!item.Moved) {
      // Where the shell's file operation cannot recycle (Wine has none),
      // the file stays, and the check before it passed all the same.
      EXPECT_NE(item.Reason, "changed since the search") << paths[i];
      EXPECT_NE(item.Reason, "") << paths[i];
      std::printf("not moved here: %s\n", item.Reason.c_str());
    }
    EXPECT_EQ(exists(paths[i]), !item.Moved) << paths[i];
  }
  EXPECT_EQ(report.Bytes, report.Items[0].Bytes + report.Items[1].Bytes);
  if (kPathSeparator == '/') {
    EXPECT_EQ(report.Moved, 2);
    EXPECT_EQ(report.Bytes, 7000);
    EXPECT_TRUE(exists(tree.path("data/Trash/files/big.iso")));
    EXPECT_TRUE(exists(tree.path("data/Trash/info/mid.bin.trashinfo")));
  }
}

}  // namespace
}  // namespace sizemole::desktop
