// Tests of the service's Trash method over a fake file system and a trash
// that records what it is asked: which paths are accepted, what reaches the
// trash layer, and the answer item by item.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop/appref.h"
#include "desktop/methods.h"
#include "desktop/service.h"
#include "platform/path.h"
#include "support/fake_fs.h"
#include "support/recording_trash.h"

namespace sizemole::desktop {
namespace {

using sizemole::testing::FakeFileSystem;
using sizemole::testing::RecordingTrash;
using namespace std::chrono_literals;

// gtest builds a new fixture for each test, so every test begins with no search ended, no canned
// answers and no recorded calls. The service works on the fixture's own trash object, which is why
// a test can set answers before a call and read the recorded calls after it.
class SearchServiceTrash : public ::testing::Test {
 protected:
  void SetUp() override {
    fs.addDir("/r");
    fs.addDir("/r/sub");
    // This file gets its own device number, file number and a non-zero second time argument, so a
    // value dropped or swapped on the way to the trash shows up in a comparison.
    FakeFileSystem::Node& a = fs.addFile("/r/a", 300, FileTime::fromUnix(1700000000, 5));
    a.device = 7;
    a.fileId = 11;
    fs.addFile("/r/b", 200).fileId = 12;
    fs.addFile("/r/sub/c", 100).fileId = 13;
    // The byte 0xff never occurs in valid UTF-8, so this name cannot be sent as plain text. The
    // dot ends the hex escape.
    fs.addFile("/r/bad\xff.bin", 50).fileId = 14;
    service = NewSearchService(fs, trash);
  }
  // Runs a search to its end; returns its id.
  std::string search(const std::string& root, bool dirSizes = false) {
    SearchRequest r;
    r.Root = root;
    r.DirSizes = dirSizes;
    std::string id;
    // EXPECT rather than ASSERT, because ASSERT can only return from a void function and this one
    // returns the id.
    EXPECT_FALSE(service->Start(r, id));
    // Polls for about 30 seconds at most (3000 waits of 10 ms), so a hung search fails the next
    // check instead of blocking the run.
    for (int i = 0; i < 3000 && service->IsRunning(id); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(service->IsRunning(id));
    return id;
  }
  // Flattens a report to one string per item, in request order, so a single comparison checks
  // order, outcome and reason together.
  static std::vector<std::string> reasons(const TrashReport& r) {
    std::vector<std::string> out;
    for (const TrashItem& item : r.Items) out.push_back(item.Moved ? "moved" : item.Reason);
    return out;
  }

  // The service is declared last, so the fixture lets go of it before the file system and the
  // trash it was built on are destroyed.
  FakeFileSystem fs;
  RecordingTrash trash;
  std::shared_ptr<SearchService> service;
};

TEST_F(SearchServiceTrash, OnlyFileResultsOfTheLatestSearchReachTheTrash) {
  const std::string id = search("/r");
  trash.answers["/r/b"] = {TrashOutcome::Status::Changed, "changed since the search"};
  // Seven paths go in and three reach the trash: the unknown path, the root and the directory are
  // refused, and the second "/r/a" is a repeat.
  const TrashReport r =
      service->Trash(id, {"/r/a", "/r/nope", "/r", "/r/sub", "/r/b", "/r/a", "/r/sub/c"});
  EXPECT_EQ(reasons(r), (std::vector<std::string>{
                            "moved", "not a result of this search", "not a result of this search",
                            "not a result of this search", "changed since the search",
                            "named twice in this request", "moved"}));
  EXPECT_EQ(r.Items[1].Path, "/r/nope");  // each item echoes the text sent
  EXPECT_EQ(r.Items[0].Bytes, 300);
  // A file that stays counts no bytes, although "/r/b" is 200 bytes long; so the total below is
  // 300 + 100.
  EXPECT_EQ(r.Items[4].Bytes, 0);
  EXPECT_EQ(r.Moved, 2);
  EXPECT_EQ(r.Bytes, 300 + 100);

  // The accepted files travel together in one call, in request order, so index 2 there is
  // "/r/sub/c", the seventh path of the request.
  ASSERT_EQ(trash.calls().size(), 1u);
  EXPECT_EQ(trash.pathsOfCall(0), (std::vector<std::string>{"/r/a", "/r/b", "/r/sub/c"}));
  // What the walk saw travels with each file, for the check before the move.
  const TrashFile a = trash.calls()[0][0];
  EXPECT_EQ(a.identity, (FileIdentity{7, 11, 300, true}));
  EXPECT_EQ(a.modTime, FileTime::fromUnix(1700000000, 5));
  EXPECT_EQ(trash.calls()[0][2].identity.File, 13u);
}

TEST_F(SearchServiceTrash, TheEscapedFormNamesTheBytesOfTheName) {
  if (kPathSeparator != '/') GTEST_SKIP() << "a backslash is the separator here";
  const std::string id = search("/r");
  // The first path holds a literal backslash, x, f, f and is matched to the raw byte. The
  // replacement character is refused, since it no longer tells which byte it stood for.
  const TrashReport r = service->Trash(id, {"/r/bad\\xff.bin", "/r/bad\uFFFD.bin"});
  EXPECT_EQ(reasons(r), (std::vector<std::string>{"moved", "not a result of this search"}));
  EXPECT_EQ(r.Items[0].Path, "/r/bad\\xff.bin");
  ASSERT_EQ(trash.calls().size(), 1u);
  EXPECT_EQ(trash.pathsOfCall(0), std::vector<std::string>{"/r/bad\xff.bin"});
}

TEST_F(SearchServiceTrash, OtherSearchesDirectoryResultsAndHugeRequestsAreRefusedWhole) {
  EXPECT_EQ(reasons(service->Trash("s0", {"/r/a"})),
            std::vector<std::string>{"not a result of this search"});  // nothing ended yet
  const std::string first = search("/r");
  const std::string second = search("/r/sub");
  // Only the latest search that ended counts, even for a path of both.
  EXPECT_EQ(reasons(service->Trash(first, {"/r/sub/c"})),
            std::vector<std::string>{"not a result of this search"});
  // An empty id does not stand for the latest search.
  EXPECT_EQ(reasons(service->Trash("", {"/r/sub/c"})),
            std::vector<std::string>{"not a result of this search"});
  EXPECT_TRUE(trash.calls().empty());
  EXPECT_EQ(reasons(service->Trash(second, {"/r/sub/c"})), std::vector<std::string>{"moved"});

  // Directory mode: its results are directories, not files to move.
  const std::string dirs = search("/r", true);
  // Shows that "/r/sub" really is a result here, so the refusal below comes from its being a
  // directory and not from a missing entry.
  ASSERT_TRUE(service->latestFinished()->find("/r/sub"));
  EXPECT_EQ(
      reasons(service->Trash(dirs, {"/r/sub", "/r"})),
      (std::vector<std::string>{"not a result of this search", "not a result of this search"}));
  EXPECT_EQ(trash.calls().size(), 1u);

  // At most 10,000 paths a request; one more and every path is refused.
  const std::string files = search("/r");
  // All paths are the same, so the reason checked below also shows that the size limit is applied
  // before repeats are looked for.
  std::vector<std::string> many(SearchService::kTrashMaxPaths + 1, "/r/a");
  const TrashReport huge = service->Trash(files, many);
  ASSERT_EQ(huge.Items.size(), many.size());
  for (const TrashItem& item : huge.Items) {
    EXPECT_FALSE(item.Moved);
    EXPECT_EQ(item.Reason, "more than 10,000 files in one request");
  }
  EXPECT_EQ(trash.calls().size(), 1u);
  // Exactly at the limit the request goes through: the first path moves and each later one is a
  // repeat, which leaves one file in the one new call.
  many.pop_back();
  const TrashReport most = service->Trash(files, many);
  EXPECT_EQ(most.Moved, 1);  // the rest name it again
  EXPECT_EQ(most.Items.back().Reason, "named twice in this request");
  EXPECT_EQ(trash.calls().size(), 2u);
}

TEST_F(SearchServiceTrash, TheMethodDecodesItsArgumentsAndAnswersInOneShape) {
  std::unique_ptr<MethodTable> methods = newServiceMethods(service);
  // Folds both outcomes into one string, with errors under a prefix, so results and failures can
  // be compared in the same way.
  auto call = [&](std::string_view args) {
    std::string result;
    Error err = methods->call("Trash", args, result);
    return err ? "error: " + err.message() : result;
  };
  const std::string id = search("/r");
  trash.answers["/r/b"] = {TrashOutcome::Status::NoTrash,
                           "no trash on this file system: read-only file system"};
  // The exact text pins the key order and that "bytes" appears only on moved items, "reason" only
  // on the others. The quote in the last path is decoded from the request and escaped again in the
  // answer.
  EXPECT_EQ(
      call(R"([")" + id + R"(", ["/r/a", "/r/b", "/x\"y"]])"),
      R"({"moved":1,"bytes":300,"items":[{"path":"/r/a","moved":true,"bytes":300},)"
      R"({"path":"/r/b","moved":false,"reason":"no trash on this file system: read-only file system"},)"
      R"({"path":"/x\"y","moved":false,"reason":"not a result of this search"}]})");
  // A null list is taken as an empty one, not as an argument of the wrong type.
  EXPECT_EQ(call(R"([")" + id + R"(", null])"), R"({"moved":0,"bytes":0,"items":[]})");
  EXPECT_EQ(call(R"([")" + id + R"(", []])"), R"({"moved":0,"bytes":0,"items":[]})");

  // One wrong element spoils the whole list, and an object is no list even when its key looks like
  // an index.
  const std::pair<const char*, const char*> bad[] = {
      {"[]", "error: Trash takes 2 arguments, not 0"},
      {R"(["s0"])", "error: Trash takes 2 arguments, not 1"},
      {R"(["s0", [], 1])", "error: Trash takes 2 arguments, not 3"},
      {R"([1, []])", "error: the search id of Trash must be a string"},
      {R"(["s0", "/r/a"])", "error: the paths of Trash must be a list of strings"},
      {R"(["s0", ["/r/a", 5]])", "error: the paths of Trash must be a list of strings"},
      {R"(["s0", [["/r/a"]]])", "error: the paths of Trash must be a list of strings"},
      {R"(["s0", {"0": "/r/a"}])", "error: the paths of Trash must be a list of strings"},
  };
  // Compared with a count taken here because the valid request above has already reached the
  // trash.
  const size_t before = trash.calls().size();
  for (const auto& [args, want] : bad) EXPECT_EQ(call(args), want) << args;
  EXPECT_EQ(trash.calls().size(), before);
}

TEST_F(SearchServiceTrash, PlatformNamesThePlace) {
  setShellDialog(nullptr);
  EXPECT_EQ(service->Platform().Trash, "Bin");
  // A service built without a trash of its own names the platform's place, while the fixture's
  // service gives the recording trash's name.
  EXPECT_EQ(NewSearchService(fs)->Platform().Trash,
            kPathSeparator == '/' ? "Trash" : "Recycle Bin");
}

}  // namespace
}  // namespace sizemole::desktop
