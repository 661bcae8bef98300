// Tests of the search service: ids, defaults, the events of a search, failures,
// cancellation, searches side by side, and the folder picker's settings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "cli/options.h"
#include "desktop/appref.h"
#include "desktop/events.h"
#include "desktop/service.h"
#include "platform/path.h"
#include "platform/system.h"
#include "support/fake_fs.h"
#include "support/recording_emitter.h"

namespace sizemole::desktop {
namespace {

using sizemole::testing::FakeFileSystem;
using sizemole::testing::RecordingEmitter;
using namespace std::chrono_literals;

// A fake file system that counts its readers (one per worker) and can hold
// a walk inside one directory until the test lets it go on.
class GatedFileSystem : public FakeFileSystem {
 public:
  GatedFileSystem() {
    onNext = [this](const std::string& dir, size_t) {
      if (dir.find("/slow") == std::string::npos) return;
      std::unique_lock<std::mutex> lock(mu_);
      reached_ = true;
      cv_.notify_all();
      cv_.wait(lock, [this] { return open_; });
    };
  }
  std::unique_ptr<DirReader> newReader() override {
    ++readers;
    return FakeFileSystem::newReader();
  }
  bool waitReached() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 30s, [this] { return reached_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  std::atomic<int> readers{0};

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool reached_ = false, open_ = false;
};

class SearchServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emitter = std::make_shared<RecordingEmitter>();
    setShellApp(emitter);
    service = NewSearchService(fs);
  }
  void TearDown() override {
    fs.release();
    for (const std::string& id : started) waitGone(id);
    setShellApp(nullptr);
  }

  std::string start(SearchRequest r) {
    std::string id;
    Error err = service->Start(std::move(r), id);
    EXPECT_FALSE(err) << err.message();
    started.push_back(id);
    return id;
  }
  // The events of a search once it is over: clean-up included.
  std::vector<RecordingEmitter::Event> finish(const std::string& id) {
    EXPECT_TRUE(emitter->waitFor(id, kDoneEvent)) << id;
    waitGone(id);
    return emitter->of(id);
  }
  void waitGone(const std::string& id) {
    for (int i = 0; i < 3000 && service->IsRunning(id); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(service->IsRunning(id)) << id;
  }
  void addFiles(const std::string& dir, int n) {
    fs.addDir(dir);
    for (int i = 0; i < n; ++i) fs.addFile(dir + "/f" + std::to_string(i), 1000 + i);
  }

  GatedFileSystem fs;
  std::shared_ptr<RecordingEmitter> emitter;
  std::shared_ptr<SearchService> service;
  std::vector<std::string> started;
};

SearchRequest request(std::string root, std::string id = "") {
  SearchRequest r;
  r.Root = std::move(root);
  r.ID = std::move(id);
  return r;
}

std::vector<std::string> names(const std::vector<RecordingEmitter::Event>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name);
  return out;
}

// Checks that a search's events are progress reports followed by `want`,
// and returns those last ones.
std::vector<RecordingEmitter::Event> endsWith(const std::vector<RecordingEmitter::Event>& events,
                                              const std::vector<std::string>& want) {
  EXPECT_GE(events.size(), want.size());
  if (events.size() < want.size()) return {};
  const size_t first = events.size() - want.size();
  for (size_t i = 0; i < first; ++i) EXPECT_EQ(events[i].name, kProgressEvent) << i;
  std::vector<RecordingEmitter::Event> tail(events.begin() + long(first), events.end());
  EXPECT_EQ(names(tail), want);
  return tail;
}

const std::vector<std::string> kOneBatch = {"search-results", "search-progress", "search-done"};

TEST_F(SearchServiceTest, GeneratedIdsCountEveryCandidateAndSkipRecordedOnes) {
  addFiles("/r", 1);
  fs.addDir("/r/slow");
  fs.addFile("/r/slow/x", 1);
  EXPECT_EQ(start(request("/r")), "s0");
  EXPECT_EQ(start(request("/r", "s2")), "s2");  // held at the gate: stays recorded
  EXPECT_EQ(start(request("/r")), "s1");
  EXPECT_EQ(start(request("/r")), "s3");  // s2 is still recorded and was skipped
  EXPECT_EQ(start(request("/r")), "s4");

  std::string id;
  Error err = service->Start(request("/r", "s2"), id);
  EXPECT_EQ(err.message(), "search \"s2\" is already running");
  err = service->Start(request("/r", "a\"b\\\n"), id);
  EXPECT_FALSE(err);
  started.push_back(id);
  err = service->Start(request("/r", "a\"b\\\n"), id);
  EXPECT_EQ(err.message(), "search \"a\\\"b\\\\\\n\" is already running");
}

TEST_F(SearchServiceTest, EmptyRootIsRefusedAndNothingIsRecorded) {
  std::string id = "untouched";
  Error err = service->Start(request(""), id);
  EXPECT_EQ(err.message(), "search root must not be empty");
  EXPECT_FALSE(service->IsRunning("s0"));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(emitter->of("s0").empty());
  EXPECT_EQ(start(request("/nowhere")), "s0");  // no id was used up
}

TEST_F(SearchServiceTest, TopAndWorkersDefaults) {
  addFiles("/r", 30);
  struct Case {
    int64_t top, workers;
    size_t wantResults;
    int wantReaders;
  };
  const int64_t def = service->DefaultWorkers();
  const Case cases[] = {
      {0, 0, 15, int(def)},
      {-5, -1, 15, int(def)},
      {1000, 64, 30, 64},
      {3, 2, 3, 2},
  };
  for (const Case& c : cases) {
    fs.readers = 0;
    SearchRequest r = request("/r");
    r.Top = c.top;
    r.Workers = c.workers;
    auto events = endsWith(finish(start(r)), kOneBatch);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].data["results"].size(), c.wantResults) << c.top;
    EXPECT_EQ(fs.readers, c.wantReaders) << c.workers;
  }
  EXPECT_EQ(service->DefaultWorkers(), defaultWorkers());
}

TEST_F(SearchServiceTest, ResultsGoOutTwoHundredToAnEventInTheWalkersOrder) {
  for (int n : {0, 200, 450}) {
    const std::string root = "/r" + std::to_string(n);
    addFiles(root, n);
    SearchRequest r = request(root);
    r.Top = 1000;
    const std::string id = start(r);
    std::vector<std::string> want(size_t((n + 199) / 200), "search-results");
    want.push_back("search-progress");
    want.push_back("search-done");
    auto events = endsWith(finish(id), want);
    ASSERT_EQ(events.size(), want.size()) << n;

    std::vector<int64_t> sizes;
    for (size_t i = 0; i + 2 < events.size(); ++i) {
      EXPECT_EQ(events[i].data["id"], id);
      for (const auto& res : events[i].data["results"]) sizes.push_back(res["size"]);
    }
    ASSERT_EQ(sizes.size(), size_t(n));
    for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], 1000 + n - 1 - int64_t(i));
    if (n == 450) {
      EXPECT_EQ(events[2].data["results"].size(), 50u);
    }

    const auto& progress = events[events.size() - 2].data;
    EXPECT_EQ(progress["files"], n);
    EXPECT_EQ(progress["dirs"], 1);
    const auto& done = events.back().data;
    EXPECT_FALSE(done.contains("error"));
    EXPECT_EQ(done["elapsed"], progress["elapsed"]);
  }
}

TEST_F(SearchServiceTest, DirectoryModeAndOptionsReachTheWalk) {
  addFiles("/r", 2);
  addFiles("/r/keep", 3);
  addFiles("/r/skip", 5);
  fs.addFile("/r/.hidden", 1 << 20);
  SearchRequest r = request("/r");
  r.DirSizes = true;
  r.SkipHidden = true;
  r.Exclude = " skip , nothing";
  auto events = endsWith(finish(start(r)), kOneBatch);
  ASSERT_EQ(events.size(), 3u);
  const auto& results = events[0].data["results"];
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["path"], "/r/keep");
  EXPECT_EQ(results[0]["is_dir"], true);
  EXPECT_EQ(results[0]["mod_time"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(results[1]["path"], "/r");
  EXPECT_EQ(events[1].data["skipped"], 2);  // the hidden file and the excluded folder
}

TEST_F(SearchServiceTest, ABadRootEndsWithOneDoneEventThatCarriesTheError) {
  for (const std::string root : {"/missing", "   "}) {
    const std::string id = start(request(root));
    auto events = finish(id);
    ASSERT_EQ(events.size(), 1u) << root;
    EXPECT_EQ(events[0].name, "search-done");
    EXPECT_FALSE(events[0].data.value("error", "").empty());
    EXPECT_NE(events[0].raw.find(",\"error\":"), std::string::npos);
  }
}

TEST_F(SearchServiceTest, CancelEndsTheWalkWithWhatItHasAndNoError) {
  addFiles("/r", 3);
  addFiles("/r/slow", 2);
  addFiles("/r/other", 4);
  SearchRequest r = request("/r", "c");
  r.Workers = 1;
  const std::string id = start(r);
  ASSERT_TRUE(fs.waitReached());
  // The walk is held: a progress report comes while it waits.
  EXPECT_TRUE(emitter->waitFor(id, kProgressEvent));
  EXPECT_TRUE(service->IsRunning(id));
  EXPECT_FALSE(service->Cancel(id));
  EXPECT_FALSE(service->Cancel(id));  // twice does no harm
  fs.release();

  auto events = endsWith(finish(id), kOneBatch);
  ASSERT_EQ(events.size(), 3u);
  const size_t kept = events[0].data["results"].size();
  EXPECT_GE(kept, 3u);  // the root's files were read before the gate
  EXPECT_LT(kept, 9u);  // but not every directory
  EXPECT_FALSE(events[2].data.contains("error"));

  EXPECT_EQ(service->Cancel(id).message(), "no such search");
  EXPECT_EQ(service->Cancel("never").message(), "no such search");
  EXPECT_FALSE(service->IsRunning("never"));
}

TEST_F(SearchServiceTest, TwoSearchesAtOnceKeepTheirOwnIds) {
  addFiles("/a", 5);
  addFiles("/b", 7);
  const std::string a = start(request("/a"));
  const std::string b = start(request("/b"));
  for (const auto& [id, root, n] : {std::tuple{a, "/a/", 5}, std::tuple{b, "/b/", 7}}) {
    auto events = endsWith(finish(id), kOneBatch);
    ASSERT_EQ(events.size(), 3u);
    for (const auto& res : events[0].data["results"])
      EXPECT_EQ(res["path"].get<std::string>().rfind(root, 0), 0u);
    EXPECT_EQ(events[0].data["results"].size(), size_t(n));
  }
}

TEST_F(SearchServiceTest, WithoutAnEmitterEventsAreDropped) {
  addFiles("/r", 2);
  setShellApp(nullptr);
  const std::string id = start(request("/r"));
  waitGone(id);
  EXPECT_TRUE(emitter->of(id).empty());
}

TEST_F(SearchServiceTest, EndedSearchesAreKeptAndNameTheirResults) {
  fs.addDir("/k");
  fs.addFile("/k/plain.bin", 500);
  fs.addFile("/k/new\nline.txt", 400);
  fs.addFile("/k/bad\xff.bin", 300);
  fs.addFile("/k/bad\xfe.bin", 200);
  const std::string id = start(request("/k", "keep"));
  finish(id);

  std::shared_ptr<const FinishedSearch> kept = service->finished(id);
  ASSERT_TRUE(kept);
  EXPECT_EQ(service->latestFinished(), kept);
  EXPECT_EQ(kept->request().Top, 15);  // as Start completed it
  EXPECT_FALSE(kept->cancelled());
  ASSERT_EQ(kept->results().size(), 4u);
  EXPECT_EQ(kept->stats().Files, 4);

  // Each result by its path and by its escaped form; the path of a name
  // that is not UTF-8 reaches the page as U+FFFD and names nothing.
  const std::pair<std::string, const char*> names[] = {
      {"/k/plain.bin", "/k/plain.bin"},
      {"/k/new\nline.txt", "/k/new\nline.txt"},
      {"/k/new\\nline.txt", "/k/new\nline.txt"},
      {"/k/bad\\xff.bin", "/k/bad\xff.bin"},
      {"/k/bad\\xfe.bin", "/k/bad\xfe.bin"},
      {"/k/bad\uFFFD.bin", nullptr},
      {"/k", nullptr},
      {"", nullptr},
  };
  for (const auto& [text, want] : names) {
    if (kPathSeparator != '/' && text.find('\\') != std::string::npos) continue;
    const Result* found = kept->find(text);
    if (want == nullptr) {
      EXPECT_EQ(found, nullptr) << text;
    } else {
      ASSERT_NE(found, nullptr) << text;
      EXPECT_EQ(found->Path, want) << text;
    }
  }

  // A failed search is not kept; the newest four ended ones are.
  finish(start(request("/missing")));
  EXPECT_EQ(service->latestFinished(), kept);
  std::vector<std::string> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(start(request("/k")));
  for (const std::string& later : ids) finish(later);
  EXPECT_FALSE(service->finished(id));
  for (const std::string& later : ids) EXPECT_TRUE(service->finished(later)) << later;
}

TEST(FinishedSearchFind, OnePathsTextThatIsAnothersEscapedFormNamesNeither) {
  if (kPathSeparator != '/') GTEST_SKIP() << "a backslash is the separator here";
  // "a\\b" (one backslash) shows as "a\\\\b", the very text of the
  // other name (two backslashes).
  FinishedSearch search("s", {}, {{"/d/a\\b", 2, {}}, {"/d/a\\\\b", 1, {}}, {"/d/c", 0, {}}}, {}, 0,
                        false);
  EXPECT_EQ(search.find("/d/a\\\\b"), nullptr);
  ASSERT_NE(search.find("/d/a\\b"), nullptr);
  EXPECT_EQ(search.find("/d/a\\b")->Size, 2);
  ASSERT_NE(search.find("/d/a\\\\\\\\b"), nullptr);
  EXPECT_EQ(search.find("/d/a\\\\\\\\b")->Size, 1);
  EXPECT_NE(search.find("/d/c"), nullptr);
}

TEST(SearchServiceFacts, AboutVersionAndDefaultRoot) {
  auto service = NewSearchService();
  const AboutInfo about = service->About();
  EXPECT_EQ(about.Name, "sizemole");
  EXPECT_EQ(about.Version, "1.1.0");
  EXPECT_EQ(about.Copyright.rfind("(c)", 0), 0u);
  EXPECT_EQ(about.URL.rfind("https://", 0), 0u);
  EXPECT_EQ(service->Version(), "sizemole 1.1.0 - " + about.Copyright + " (" + about.URL + ")");
  EXPECT_EQ(service->DefaultRoot(), defaultRoots().front());
}

// A dialog manager that keeps the settings it was shown with.
class RecordingDialogs : public DialogManager {
 public:
  Error pickFolder(const FolderDialogOptions& options, std::string& chosen) override {
    seen = options;
    chosen = answer;
    return failure;
  }
  FolderDialogOptions seen;
  std::string answer;
  Error failure;
};

TEST(SearchServicePickRoot, SettingsAndOutcome) {
  auto service = NewSearchService();
  std::string chosen = "untouched";
  setShellDialog(nullptr);
  EXPECT_EQ(service->PickRoot("/", chosen).message(), "folder picker unavailable");

  auto dialogs = std::make_shared<RecordingDialogs>();
  setShellDialog(dialogs);
  dialogs->answer = "/home/me";
  EXPECT_FALSE(service->PickRoot("", chosen));
  EXPECT_EQ(chosen, "/home/me");
  EXPECT_TRUE(dialogs->seen.chooseDirectories);
  EXPECT_FALSE(dialogs->seen.chooseFiles);
  EXPECT_TRUE(dialogs->seen.createDirectories);
  EXPECT_TRUE(dialogs->seen.showHiddenFiles);
  EXPECT_FALSE(dialogs->seen.multipleSelection);
  EXPECT_EQ(dialogs->seen.buttonText, "");
  EXPECT_EQ(dialogs->seen.directory, "");

  dialogs->answer = "";  // closed without a choice
  EXPECT_FALSE(service->PickRoot("/srv", chosen));
  EXPECT_EQ(chosen, "");
  EXPECT_EQ(dialogs->seen.buttonText, "Use this folder");
  EXPECT_EQ(dialogs->seen.directory, "/srv");

  dialogs->failure = Error("picker broke");
  EXPECT_EQ(service->PickRoot("/", chosen).message(), "picker broke");
  setShellDialog(nullptr);
}

TEST(EventPayloads, MembersInTheirOrder) {
  EXPECT_EQ(progressPayload("s0", Stats{1, 2, 3, 4, 5}, "1.5s"),
            R"({"id":"s0","dirs":1,"files":2,"bytes":3,"skipped":5,"errors":4,"elapsed":"1.5s"})");
  EXPECT_EQ(donePayload("s\"1", "0s", ""), R"({"id":"s\"1","elapsed":"0s"})");
  EXPECT_EQ(donePayload("s1", "2ms", "root is not a directory"),
            R"({"id":"s1","elapsed":"2ms","error":"root is not a directory"})");
  const Result results[] = {
      {"/a/file", 42, FileTime::fromUnix(0, 500000000), false},
      {"/a", 7, FileTime{}, true},
      {"/far", 1, FileTime::fromUnix(253402300800, 0), false},  // year 10000
  };
  EXPECT_EQ(resultsPayload("x", {}), R"({"id":"x","results":[]})");
  const std::string json = resultsPayload("x", results);
  EXPECT_EQ(json.substr(0, 54), R"({"id":"x","results":[{"path":"/a/file","size":42,"mod_)");
  EXPECT_NE(json.find(R"({"path":"/a","size":7,"mod_time":"0001-01-01T00:00:00Z","is_dir":true})"),
            std::string::npos);
  EXPECT_NE(json.find(R"({"path":"/far","size":1,"mod_time":"0001-01-01T00:00:00Z"})"),
            std::string::npos);
  EXPECT_FALSE(nlohmann::json::parse(json, nullptr, false).is_discarded());
}

TEST(EventPayloads, ResultsCarryTheEscapedFormWhereThePathIsNotPlain) {
  const char sep = kPathSeparator;
  const std::string d = std::string("d") + sep;
  const std::pair<std::string, std::string> cases[] = {
      {d + "plain name.txt", ""},
      {d + "new\nline.txt", "d" + std::string(sep == '/' ? "/" : "\\\\") + "new\\nline.txt"},
      {d + "bad\xff.bin", "d" + std::string(sep == '/' ? "/" : "\\\\") + "bad\\xff.bin"},
      {d + "invoice\u202Efdp.exe",
       "d" + std::string(sep == '/' ? "/" : "\\\\") + "invoice\\u202efdp.exe"},
      {d + "zero\u200Bwidth", "d" + std::string(sep == '/' ? "/" : "\\\\") + "zero\\u200bwidth"},
      {d + "nb\u00A0sp", "d" + std::string(sep == '/' ? "/" : "\\\\") + "nb\\u00a0sp"},
      {d + "caf\u00E9 \u65E5\u672C", ""},
  };
  for (const auto& [path, escaped] : cases) {
    const Result r{path, 1, FileTime{}, false};
    const auto json = nlohmann::json::parse(resultsPayload("x", {&r, 1}), nullptr, false);
    ASSERT_FALSE(json.is_discarded()) << path;
    const auto& got = json["results"][0];
    if (escaped.empty()) {
      EXPECT_FALSE(got.contains("escaped")) << path;
    } else {
      EXPECT_EQ(got.value("escaped", ""), escaped) << path;
    }
  }
}

}  // namespace
}  // namespace sizemole::desktop
