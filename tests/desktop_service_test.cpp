// Tests of the search service: ids, defaults, the events of a search, failures,
// cancellation, searches side by side, and the folder picker's settings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "cli/options.h"
#include "cli/run.h"
#include "desktop/appref.h"
#include "desktop/events.h"
#include "desktop/service.h"
#include "platform/path.h"
#include "platform/system.h"
#include "support/fake_fs.h"
#include "support/recording_emitter.h"
#include "support/tree.h"

namespace sizemole::desktop {
namespace {

using sizemole::testing::FakeFileSystem;
using sizemole::testing::RecordingEmitter;
using namespace std::chrono_literals;

// A fake file system that counts its readers (one per worker) and can hold
// a walk inside one directory until the test lets it go on.
class GatedFileSystem : public FakeFileSystem {
 public:
  // The hook parks a walking thread in a directory whose path contains "/slow": it marks reached_,
  // wakes waitReached() and sleeps until release() sets open_. Other directories pass without
  // taking the lock.
  GatedFileSystem() {
    onNext = [this](const std::string& dir, size_t) {
      // The text is looked for anywhere in the path, so "/r/slow" is held and so is a directory
      // below it, while "/r/other" is not.
      if (dir.find("/slow") == std::string::npos) return;
      std::unique_lock<std::mutex> lock(mu_);
      reached_ = true;
      cv_.notify_all();
      // The predicate covers a wake-up without cause and a release() that came first: once open_
      // is true the wait returns at once, so later visits are not held.
      cv_.wait(lock, [this] { return open_; });
    };
  }
  // Counts before handing on to the base class. TopAndWorkersDefaults compares the count with the
  // number of workers a search was asked for.
  std::unique_ptr<DirReader> newReader() override {
    ++readers;
    return FakeFileSystem::newReader();
  }
  // Gives up after 30 s and returns false, so a walk that never gets to the gate fails the
  // caller's ASSERT instead of hanging the test run.
  bool waitReached() {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 30s, [this] { return reached_; });
  }
  // Opens the gate for good: nothing sets open_ back to false, so one object can hold a walk only
  // until the first release. A second call does no harm, which TearDown relies on after tests that
  // released already.
  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Atomic because workers may raise it on their own threads while the test thread reads it or
  // sets it to 0.
  std::atomic<int> readers{0};

 private:
  // Guards reached_ and open_, which the walking threads and the test thread share; both change
  // only under it.
  std::mutex mu_;
  std::condition_variable cv_;
  bool reached_ = false, open_ = false;
};

// Each test gets a service over its own gated file system and a recording emitter, which
// setShellApp() installs for the whole process. Tests add files after SetUp has built the service,
// and start searches through start() so that TearDown can wait for them.
class SearchServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    emitter = std::make_shared<RecordingEmitter>();
    setShellApp(emitter);
    service = NewSearchService(fs);
  }
  // The order matters: the gate opens first, or a held search would never end and waitGone() would
  // run out its time. The emitter is taken away last, when no started search is left to send
  // events.
  void TearDown() override {
    fs.release();
    for (const std::string& id : started) waitGone(id);
    setShellApp(nullptr);
  }

  // Starts a search that must be accepted and notes its id for TearDown. A test that calls
  // service->Start() itself and succeeds has to add the id to `started`.
  std::string start(SearchRequest r) {
    std::string id;
    Error err = service->Start(std::move(r), id);
    EXPECT_FALSE(err) << err.message();
    started.push_back(id);
    return id;
  }
  // The events of a search once it is over: clean-up included.
  std::vector<RecordingEmitter::Event> finish(const std::string& id) {
    // The done event alone is not enough: the service may still list the search as running when it
    // goes out, so the wait for its removal follows and only then are the events copied.
    EXPECT_TRUE(emitter->waitFor(id, kDoneEvent)) << id;
    waitGone(id);
    return emitter->of(id);
  }
  void waitGone(const std::string& id) {
    // Polls up to 3000 times 10 ms, about 30 s, and leaves as soon as the search is gone; the
    // check below reports one that is not.
    for (int i = 0; i < 3000 && service->IsRunning(id); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(service->IsRunning(id)) << id;
  }
  // File f<i> is 1000 + i bytes, so no two files of one call tie and the expected order is known:
  // for n = 3 it is f2 (1002), f1 (1001), f0 (1000). With n = 0 only the empty directory is made.
  void addFiles(const std::string& dir, int n) {
    fs.addDir(dir);
    for (int i = 0; i < n; ++i) fs.addFile(dir + "/f" + std::to_string(i), 1000 + i);
  }

  // Declared before the service because members are destroyed in reverse order: the file system
  // the service walks has to outlive it.
  GatedFileSystem fs;
  std::shared_ptr<RecordingEmitter> emitter;
  std::shared_ptr<SearchService> service;
  std::vector<std::string> started;
};

// An empty id asks the service to make one up. The members not set here keep their defaults, so
// Top and Workers are filled in by Start.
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

// Checks that a search's events are progress reports and previews followed
// by `want`, and returns those last ones.
std::vector<RecordingEmitter::Event> endsWith(const std::vector<RecordingEmitter::Event>& events,
                                              const std::vector<std::string>& want) {
  EXPECT_GE(events.size(), want.size());
  // EXPECT_GE does not stop the function, and the subtraction below would wrap around for too few
  // events. Callers therefore check the size of what they get before they index it.
  if (events.size() < want.size()) return {};
  const size_t first = events.size() - want.size();
  // How many progress reports and previews come first depends on timing, so only their kind is
  // checked, not their number.
  for (size_t i = 0; i < first; ++i)
    EXPECT_TRUE(events[i].name == kProgressEvent || events[i].name == kPreviewEvent)
        << i << " " << events[i].name;
  std::vector<RecordingEmitter::Event> tail(events.begin() + long(first), events.end());
  EXPECT_EQ(names(tail), want);
  return tail;
}

// The closing events of a search with 1 to 200 results. Without results the first one is missing,
// and with 201 it would come twice.
const std::vector<std::string> kOneBatch = {"search-results", "search-progress", "search-done"};

// Traces the counter: s0 is handed out, s2 is taken by name, s1 is still free, then candidate s2
// is found in use and passed over for s3, and the next one is s4.
TEST_F(SearchServiceTest, GeneratedIdsCountEveryCandidateAndSkipRecordedOnes) {
  addFiles("/r", 1);
  // Keeps the searches of /r below from ending until TearDown opens the gate. Without it s2 might
  // be gone by the time the counter gets there, and would be handed out again.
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
  // An id may hold a quote, a backslash and a newline. It is accepted as it is and escaped only
  // where the message of the second, refused start quotes it.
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
  // Gives a search that was started by mistake the time to send something; checking at once for no
  // events would prove little.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(emitter->of("s0").empty());
  // Start does not look at the disk: a root that does not exist is accepted here and fails later,
  // in the done event.
  EXPECT_EQ(start(request("/nowhere")), "s0");  // no id was used up
}

// What Start refuses before anything is recorded: a root a NUL would cut
// short (another directory would be searched), and more workers than any
// search may start.
TEST_F(SearchServiceTest, ARootWithANulAndTooManyWorkersAreRefused) {
  addFiles("/r", 1);
  struct Case {
    std::string root;
    int64_t workers;
    std::string message;
  };
  // The lengths are given because a string made from a plain literal would end at the NUL: with 7
  // the root keeps all of "/r", NUL and "/zzz", with 1 it is a single NUL.
  const Case cases[] = {
      {std::string("/r\0/zzz", 7), 0, "search root must not contain a NUL character"},
      {std::string("\0", 1), 0, "search root must not contain a NUL character"},
      {"/r", 1025, "workers must be at most 1024, got 1025"},
      {"/r", 3000, "workers must be at most 1024, got 3000"},
  };
  for (const Case& c : cases) {
    SearchRequest r = request(c.root);
    r.Workers = c.workers;
    std::string id = "untouched";
    EXPECT_EQ(service->Start(r, id).message(), c.message);
    EXPECT_EQ(id, "untouched");
  }
  std::this_thread::sleep_for(50ms);
  // The requests carry no id, so a search started by mistake would have been s0. The same id is
  // handed out below, which shows the refusals used up none.
  EXPECT_TRUE(emitter->of("s0").empty());
  // 1024 is still taken (the walk then fails at once, before any worker).
  SearchRequest most = request("/nowhere");
  most.Workers = 1024;
  EXPECT_EQ(start(most), "s0");
}

// Zero and negative values both mean the default: 15 results and DefaultWorkers() workers. Top =
// 1000 gives 30 results because there are no more files, and 64 workers make 64 readers though
// there is a single directory to read.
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
    // Resetting is sound only because finish() waited until the search before was gone, so none of
    // its workers can still add to the count.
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

// Runs the sizes at the edges of a batch: no file, exactly one full batch, and two full ones with
// a rest.
TEST_F(SearchServiceTest, ResultsGoOutTwoHundredToAnEventInTheWalkersOrder) {
  for (int n : {0, 200, 450}) {
    const std::string root = "/r" + std::to_string(n);
    addFiles(root, n);
    SearchRequest r = request(root);
    // Above the largest n, or the default of 15 would cut the list before a second batch is
    // needed.
    r.Top = 1000;
    const std::string id = start(r);
    // Rounds up: 0 files make (0 + 199) / 200 = 0 events, 200 make 1, and 450 make 649 / 200 = 3.
    std::vector<std::string> want(size_t((n + 199) / 200), "search-results");
    want.push_back("search-progress");
    want.push_back("search-done");
    auto events = endsWith(finish(id), want);
    ASSERT_EQ(events.size(), want.size()) << n;

    std::vector<int64_t> sizes;
    // Leaves out the last two events, progress and done. It is written as a sum because size() - 2
    // would wrap around for a shorter list.
    for (size_t i = 0; i + 2 < events.size(); ++i) {
      EXPECT_EQ(events[i].data["id"], id);
      for (const auto& res : events[i].data["results"]) sizes.push_back(res["size"]);
    }
    ASSERT_EQ(sizes.size(), size_t(n));
    // The sizes must fall by one from file to file, across the batch borders too: for n = 450 from
    // 1449 down to 1000.
    for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], 1000 + n - 1 - int64_t(i));
    // 450 results are sent as 200, 200 and 50, so the third event holds the rest.
    if (n == 450) {
      EXPECT_EQ(events[2].data["results"].size(), 50u);
    }

    const auto& progress = events[events.size() - 2].data;
    EXPECT_EQ(progress["files"], n);
    EXPECT_EQ(progress["dirs"], 1);
    const auto& done = events.back().data;
    EXPECT_FALSE(done.contains("error"));
    // The last progress report and the done event show the same time, so the page does not jump
    // from one figure to another at the end.
    EXPECT_EQ(done["elapsed"], progress["elapsed"]);
  }
}

// A directory's size counts the files directly in it: /r/keep has 1000 + 1001 + 1002 = 3003 bytes
// and /r has 1000 + 1001 = 2001, so /r comes second. With its subtrees, or with the hidden MiB, /r
// would come first.
TEST_F(SearchServiceTest, DirectoryModeAndOptionsReachTheWalk) {
  addFiles("/r", 2);
  addFiles("/r/keep", 3);
  addFiles("/r/skip", 5);
  fs.addFile("/r/.hidden", 1 << 20);
  SearchRequest r = request("/r");
  r.DirSizes = true;
  r.SkipHidden = true;
  // Names are separated by commas, and the blanks around them do not count: " skip " excludes the
  // folder "skip". A name that matches nothing is no error.
  r.Exclude = " skip , nothing";
  auto events = endsWith(finish(start(r)), kOneBatch);
  ASSERT_EQ(events.size(), 3u);
  const auto& results = events[0].data["results"];
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["path"], "/r/keep");
  EXPECT_EQ(results[0]["is_dir"], true);
  // A directory result carries no time of its own; the zero time is written out as the first day
  // of year 1.
  EXPECT_EQ(results[0]["mod_time"], "0001-01-01T00:00:00Z");
  EXPECT_EQ(results[1]["path"], "/r");
  EXPECT_EQ(events[1].data["skipped"], 2);  // the hidden file and the excluded folder
}

TEST_F(SearchServiceTest, ABadRootEndsWithOneDoneEventThatCarriesTheError) {
  // Blanks are not an empty root, so Start takes "   " as well, and the failure shows only in the
  // done event.
  for (const std::string root : {"/missing", "   "}) {
    const std::string id = start(request(root));
    auto events = finish(id);
    // Exactly one event: a walk that fails on its root sends neither results nor a progress
    // report.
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
  // With a single worker the gate holds the whole walk. A second one could go on and read /r/other
  // in the meantime, and the result might be complete despite the cancel.
  r.Workers = 1;
  const std::string id = start(r);
  ASSERT_TRUE(fs.waitReached());
  // The walk is held: a progress report comes while it waits.
  EXPECT_TRUE(emitter->waitFor(id, kProgressEvent));
  EXPECT_TRUE(service->IsRunning(id));
  EXPECT_FALSE(service->Cancel(id));
  EXPECT_FALSE(service->Cancel(id));  // twice does no harm
  // The gate opens only after the cancel; the other way round the walk could run to its end first
  // and keep all 3 + 2 + 4 = 9 files.
  fs.release();

  auto events = endsWith(finish(id), kOneBatch);
  ASSERT_EQ(events.size(), 3u);
  const size_t kept = events[0].data["results"].size();
  EXPECT_GE(kept, 3u);  // the root's files were read before the gate
  EXPECT_LT(kept, 9u);  // but not every directory
  EXPECT_FALSE(events[2].data.contains("error"));

  // An ended search is answered like one that never existed, though its results may still be kept.
  EXPECT_EQ(service->Cancel(id).message(), "no such search");
  EXPECT_EQ(service->Cancel("never").message(), "no such search");
  EXPECT_FALSE(service->IsRunning("never"));
}

TEST_F(SearchServiceTest, PreviewsShowTheBiggestSoFarWhileTheWalkRuns) {
  addFiles("/r", 3);
  addFiles("/r/slow", 2);
  SearchRequest r = request("/r", "p");
  // One worker, so that nothing but the root's own three files has been read when the gate is
  // reached and the preview is made.
  r.Workers = 1;
  const std::string id = start(r);
  ASSERT_TRUE(fs.waitReached());
  // Held in /r/slow after the root's files: they are the preview.
  ASSERT_TRUE(emitter->waitFor(id, kPreviewEvent));
  // What the preview shows, and its folders, may be opened while it runs;
  // what it does not show may not.
  EXPECT_EQ(service->keptEntry("/r/f2"), "/r/f2");
  if (kPathSeparator == '/') EXPECT_EQ(service->keptEntry("/r"), "/r");
  EXPECT_EQ(service->keptEntry("/r/slow/f0"), "");
  fs.release();
  const auto events = finish(id);
  // The same text was refused while the walk was held; now the file is among the results of an
  // ended search and is named.
  EXPECT_EQ(service->keptEntry("/r/slow/f0"), "/r/slow/f0");
  // The order of the kinds of events, with runs of one kind folded into one and progress left out,
  // since the number of previews and reports depends on timing.
  std::vector<std::string> order;
  for (const auto& e : events) {
    if (e.name == kProgressEvent) continue;
    if (order.empty() || order.back() != e.name) order.push_back(e.name);
    if (e.name != kPreviewEvent) continue;
    EXPECT_EQ(e.data.size(), 2u);  // id and results, as "search-results"
    const auto& top = e.data["results"];
    ASSERT_EQ(top.size(), 3u) << e.raw;
    // The biggest comes first: f2 with 1002 bytes, f1 with 1001, f0 with 1000.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(top[i]["path"], "/r/f" + std::to_string(2 - i));
      EXPECT_EQ(top[i]["size"], 1002 - i);
      EXPECT_TRUE(top[i].contains("mod_time"));
    }
  }
  // Every preview comes before the results.
  EXPECT_EQ(order, (std::vector<std::string>{"search-preview", "search-results", "search-done"}));
}

TEST_F(SearchServiceTest, TwoSearchesAtOnceKeepTheirOwnIds) {
  addFiles("/a", 5);
  addFiles("/b", 7);
  const std::string a = start(request("/a"));
  const std::string b = start(request("/b"));
  // The counts differ, and the paths are checked against each root, so results sent under the
  // other search's id would show. rfind(root, 0) looks at position 0 only, which makes it a test
  // for a prefix.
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
  // finish() cannot be used here: it waits for a done event, and with no emitter none is recorded.
  waitGone(id);
  EXPECT_TRUE(emitter->of(id).empty());
}

// Two of the four names differ only in a byte that is not UTF-8, so both reach the page as the
// same text with U+FFFD; only their escaped forms tell them apart.
TEST_F(SearchServiceTest, EndedSearchesAreKeptAndNameTheirResults) {
  fs.addDir("/k");
  fs.addFile("/k/plain.bin", 500);
  fs.addFile("/k/new\nline.txt", 400);
  fs.addFile("/k/bad\xff.bin", 300);
  fs.addFile("/k/bad\xfe.bin", 200);
  const std::string id = start(request("/k", "keep"));
  finish(id);

  // The test's own shared_ptr keeps this record usable after the service has dropped it further
  // down.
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
    // Where the backslash separates folders, an escaped text in this form means another path, so
    // those rows are left out.
    if (kPathSeparator != '/' && text.find('\\') != std::string::npos) continue;
    // find() knows results only: "/k" is the folder that holds them all and still gives null,
    // whereas keptEntry() accepts such folders.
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
  // These four run side by side and may end in any order. Whatever the order, they are the newest
  // four, and the search "keep", the fifth, has to go.
  for (int i = 0; i < 4; ++i) ids.push_back(start(request("/k")));
  for (const std::string& later : ids) finish(later);
  EXPECT_FALSE(service->finished(id));
  for (const std::string& later : ids) EXPECT_TRUE(service->finished(later)) << later;
}

// What the page may open or reveal: a result of a kept search or the folder
// that holds one, by the texts the page got; nothing else, and nothing that
// two entries share.
TEST_F(SearchServiceTest, OnlyKeptResultsAndTheirFoldersAreNamed) {
  if (kPathSeparator != '/') GTEST_SKIP() << "names with bytes that are not UTF-8 and backslashes";
  for (const char* dir :
       {"/k", "/k/dirX\xff", "/k/new\nline", "/k/q\"d", "/k/a\\b", "/k/a\\\\b", "/k/plain"})
    fs.addDir(dir);
  fs.addFile("/k/dirX\xff/f", 500);
  fs.addFile("/k/dirX\xef\xbf\xbd", 10);  // the name a lossy page would send
  fs.addFile("/k/new\nline/f", 400);
  // /k/q"d has no file of its own, so it is named as the folder of a result. The result below it
  // has a quote and a newline in its path, which makes its escaped text differ, and cutting that
  // text has to lead to the same folder.
  fs.addDir("/k/q\"d/new\nline");
  fs.addFile("/k/q\"d/new\nline/f", 300);
  fs.addFile("/k/a\\b/f", 200);
  fs.addFile("/k/a\\\\b/f", 100);
  fs.addFile("/k/plain/f", 50);
  SearchRequest dirs = request("/k");
  // Makes the folders the results. Without it the files would be, and "/k/plain/f" would be named
  // instead of refused.
  dirs.DirSizes = true;
  finish(start(dirs));

  const std::pair<std::string, std::string> cases[] = {
      // results, by "path" and by "escaped"
      {"/k/dirX\\xff", "/k/dirX\xff"},
      {"/k/new\nline", "/k/new\nline"},
      {"/k/new\\nline", "/k/new\nline"},
      {"/k/plain", "/k/plain"},
      {"/k", "/k"},
      // folders of results: their own texts, or a result's text cut
      {"/k/q\"d", "/k/q\"d"},
      {"/k/q\\\"d", "/k/q\"d"},
      {"/", "/"},
      // what no result is: a lossy text (a file of that name exists), a
      // path elsewhere, a relative one, a result's file below it
      {"/k/dirX\uFFFD", ""},
      {"/etc/shadow", ""},
      {"k/plain", ""},
      {"/k/plain/f", ""},
      {"", ""},
      // one folder's name is the other's escaped text: neither is named by
      // it, each by its other text
      {"/k/a\\\\b", ""},
      {"/k/a\\b", "/k/a\\b"},
      {"/k/a\\\\\\\\b", "/k/a\\\\b"},
  };
  // keptEntry() returns the entry's real name, bytes that are not UTF-8 included, and an empty
  // string when the text names nothing or fits two entries.
  for (const auto& [text, entry] : cases) EXPECT_EQ(service->keptEntry(text), entry) << text;

  // Refused before anything starts.
  EXPECT_EQ(service->OpenInExplorer("/etc/shadow").message(),
            "not a result of a search here: \"/etc/shadow\"");
  EXPECT_EQ(service->RevealInExplorer("/k/dirX\uFFFD").message(),
            "not a result of a search here: \"/k/dirX\uFFFD\"");
}

// The reporting members, each with the command-line options it stands for.
struct Reporting {
  const char* what;
  // Sets the members under test on a request that is otherwise valid, so a refusal can come only
  // from them.
  std::function<void(SearchRequest&)> set;
  std::vector<std::string> args;
};

// The expected messages are taken from parseOptions() at run time, not written out, so the page
// and the command line cannot drift apart. A member set to "" counts as given and is refused,
// unlike one left unset.
TEST_F(SearchServiceTest, ReportingMembersAreRefusedWithTheCommandLinesOwnMessages) {
  const Reporting cases[] = {
      {"size", [](SearchRequest& r) { r.MinSize = "12X"; }, {"-min-size", "12X"}},
      {"empty size", [](SearchRequest& r) { r.MinSize = ""; }, {"-min-size", ""}},
      {"size like an option", [](SearchRequest& r) { r.MinSize = "--"; }, {"-min-size", "--"}},
      {"fraction of a byte", [](SearchRequest& r) { r.MinSize = "1.5"; }, {"-min-size", "1.5"}},
      {"huge", [](SearchRequest& r) { r.MinSize = "9999999P"; }, {"-min-size", "9999999P"}},
      {"ext", [](SearchRequest& r) { r.Ext = "iso,."; }, {"-ext", "iso,."}},
      {"no ext", [](SearchRequest& r) { r.Ext = " , "; }, {"-ext", " , "}},
      {"newer", [](SearchRequest& r) { r.Newer = "yesterday"; }, {"-newer", "yesterday"}},
      {"older", [](SearchRequest& r) { r.Older = "2024-02-30"; }, {"-older", "2024-02-30"}},
      {"quote", [](SearchRequest& r) { r.Older = "\"\n"; }, {"-older", "\"\n"}},
      {"exclude a path", [](SearchRequest& r) { r.Exclude = "cache,a/b"; }, {"-exclude", "cache,a/b"}},
      {"dirs and types",
       [](SearchRequest& r) {
         r.DirSizes = true;
         r.ByExt = true;
       },
       {"-dirs", "-by-ext"}},
  };
  for (const Reporting& c : cases) {
    SCOPED_TRACE(c.what);
    Options ignored;
    const Error cli = parseOptions(c.args, ignored);
    // The command line has to refuse the value too; if both accepted it, two empty messages would
    // compare equal and the row would test nothing.
    ASSERT_TRUE(cli);
    // A fixed id, so that IsRunning() and the recorded events can be asked about it although Start
    // hands none back.
    SearchRequest r = request("/r", "refused");
    c.set(r);
    std::string id = "untouched";
    EXPECT_EQ(service->Start(r, id).message(), cli.message());
    EXPECT_EQ(id, "untouched");
    EXPECT_FALSE(service->IsRunning("refused"));
  }
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(emitter->of("refused").empty());

  // Values that look like options are their members' own: an extension
  // "--" is an extension, an age "-n" a bad age.
  SearchRequest odd = request("/r", "odd");
  odd.Ext = "--";
  odd.Newer = "30d";
  odd.Older = "-n";
  std::string id;
  Options cli;
  EXPECT_EQ(service->Start(odd, id).message(), parseOptions({"-older", "-n"}, cli).message());
  // Takes the member away altogether instead of leaving an empty value to be judged. The start
  // that follows then shows that "--" as an extension and "30d" as an age are fine.
  odd.Older.reset();
  EXPECT_FALSE(service->Start(odd, id));
  started.push_back(id);

  // CheckFilter judges one member as Start does.
  Options ignored;
  EXPECT_EQ(service->CheckFilter("minSize", "12X").message(),
            parseOptions({"-min-size", "12X"}, ignored).message());
  // Values that pass: a size with and without a unit, a list with blanks, dots and capitals, an
  // age of two units, a date, and a time with an offset.
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"minSize", "100M"},
                                                        {"minSize", "0"},
                                                        {"ext", ".ISO, mkv"},
                                                        {"newer", "1d12h"},
                                                        {"older", "2024-01-31"},
                                                        {"older", "2024-01-31T10:00:00+02:00"}}) {
    EXPECT_FALSE(service->CheckFilter(name, value)) << name << " " << value;
  }
  EXPECT_EQ(service->CheckFilter("newer", "3 days").message(),
            "invalid value \"3 days\" for flag -newer: expected a date (2024-05-31), an RFC 3339 "
            "time or an age (30d, 12h, 90m)");
  // A member of the request that is not a filter is refused by name, whatever its value.
  EXPECT_EQ(service->CheckFilter("root", "/").message(), "no filter named \"root\"");
}

// A tree with sizes, times and space on disk that every option tells apart:
// two sparse images, a video, a note without extension.
class ReportingTest : public SearchServiceTest {
 protected:
  void SetUp() override {
    SearchServiceTest::SetUp();
    fs.addDir("/t");
    // The shift is done in 64 bits because 3 << 30 does not fit a 32-bit int. addFile() returns
    // the new entry, so its space on disk can be set apart from its size.
    fs.addFile("/t/a.IMG", int64_t{3} << 30, FileTime::fromUnix(1000, 0)).allocated = 4096;
    fs.addDir("/t/v");
    fs.addFile("/t/v/b.img", 1 << 30, FileTime::fromUnix(3000, 0)).allocated = 8192;
    fs.addFile("/t/v/c.mkv", 50 << 20, FileTime::fromUnix(2000, 0)).allocated = 50 << 20;
    fs.addFile("/t/v/notes", 100, FileTime::fromUnix(2000, 0)).allocated = 4096;
  }
  // The final events of a search of /t with `r`'s options.
  std::vector<RecordingEmitter::Event> search(SearchRequest r) {
    r.Root = "/t";
    return endsWith(finish(start(std::move(r))), kOneBatch);
  }
  static std::vector<std::string> paths(const nlohmann::json& results) {
    std::vector<std::string> out;
    for (const auto& r : results) out.push_back(r["path"]);
    return out;
  }
};

TEST_F(ReportingTest, FiltersAndSizesReachTheWalk) {
  struct Case {
    const char* what;
    std::function<void(SearchRequest&)> set;
    std::vector<std::string> paths;  // in the walker's order
  };
  const Case cases[] = {
      {"min size", [](SearchRequest& r) { r.MinSize = "1G"; }, {"/t/a.IMG", "/t/v/b.img"}},
      {"ext, any case", [](SearchRequest& r) { r.Ext = ".img"; }, {"/t/a.IMG", "/t/v/b.img"}},
      {"newer, a fixed time",
       [](SearchRequest& r) { r.Newer = "1970-01-01T00:33:20Z"; },  // 2000 s
       {"/t/v/b.img"}},
      {"older, a fixed time",
       [](SearchRequest& r) { r.Older = "1970-01-01T00:33:20Z"; },
       {"/t/a.IMG"}},
      {"an age: all of it is older", [](SearchRequest& r) { r.Newer = "30d"; }, {}},
      {"size on disk",
       [](SearchRequest& r) { r.Allocated = true; },
       {"/t/v/c.mkv", "/t/v/b.img", "/t/a.IMG", "/t/v/notes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SearchRequest r;
    c.set(r);
    // The fixture's search() is not used because it expects a batch of results, and the row with
    // the age of 30 days has none.
    r.Root = "/t";
    // No result sends no "search-results".
    const auto events = endsWith(
        finish(start(r)),
        c.paths.empty() ? std::vector<std::string>{"search-progress", "search-done"} : kOneBatch);
    ASSERT_EQ(events.size(), c.paths.empty() ? 2u : 3u);
    if (!c.paths.empty()) {
      EXPECT_EQ(paths(events[0].data["results"]), c.paths);
    }
    const auto& done = events.back().data;
    EXPECT_EQ(done["sizeKind"], r.Allocated ? "allocated" : "apparent");
    // The number of matches is sent only when a filter is set. Sizes on disk change the order and
    // the figures but choose no files, so that row has none.
    if (r.filtered()) {
      EXPECT_EQ(done["matched"], c.paths.size());
    } else {
      EXPECT_FALSE(done.contains("matched"));
    }
    EXPECT_FALSE(done.contains("extensions"));
  }
}

// The folder on device 2 is left out as a whole under Xdev and counts once as skipped; the file in
// it is never seen, so the figure is 1 and not 2.
TEST_F(SearchServiceTest, OneFileSystemReachesTheWalk) {
  fs.addDir("/x").device = 1;
  fs.addFile("/x/here", 10);
  fs.addDir("/x/mnt").device = 2;
  fs.addFile("/x/mnt/there", 20);
  // The request has no id, so it can be started twice and gets a new one each time.
  SearchRequest r = request("/x");
  auto events = endsWith(finish(start(r)), kOneBatch);
  EXPECT_EQ(events[0].data["results"].size(), 2u);
  r.Xdev = true;
  events = endsWith(finish(start(r)), kOneBatch);
  ASSERT_EQ(events[0].data["results"].size(), 1u);
  EXPECT_EQ(events[0].data["results"][0]["path"], "/x/here");
  EXPECT_EQ(events[1].data["skipped"], 1);
}

TEST_F(ReportingTest, TheDoneEventTellsWhatTheSizesAre) {
  // Apparent sizes: 4 GiB and more of images that take 12 KiB on disk.
  auto done = search({})[2].data;
  // The images add up to 3 GiB + 1 GiB, then come the 50 MiB video and the 100-byte note.
  EXPECT_EQ(done["resultsBytes"], (int64_t{4} << 30) + (50 << 20) + 100);
  EXPECT_EQ(done["resultsDiskBytes"], 4096 + 8192 + (50 << 20) + 4096);
  EXPECT_EQ(done["lessOnDisk"], true);
  // The video alone: as large on disk as listed.
  SearchRequest r;
  r.Ext = "mkv";
  done = search(r)[2].data;
  EXPECT_EQ(done["resultsBytes"], done["resultsDiskBytes"]);
  EXPECT_EQ(done["lessOnDisk"], false);
  // Sizes on disk: no hint to tick what is ticked.
  r = {};
  r.Allocated = true;
  done = search(r)[2].data;
  // With sizes on disk both sums are the same figure, so there is no difference left for the hint
  // to report.
  EXPECT_EQ(done["resultsBytes"], 4096 + 8192 + (50 << 20) + 4096);
  EXPECT_EQ(done["lessOnDisk"], false);
}

TEST_F(ReportingTest, TotalsByExtensionFromTheSameWalk) {
  SearchRequest r;
  r.ByExt = true;
  r.MinSize = "1K";
  // Started by hand instead of through search(), because the id is needed again for Extensions().
  const std::string id = start([&] {
    SearchRequest q = r;
    q.Root = "/t";
    return q;
  }());
  const auto events = endsWith(finish(id), kOneBatch);
  ASSERT_EQ(events.size(), 3u);
  // The results still come, beside the table, which the filters choose too.
  EXPECT_EQ(paths(events[0].data["results"]),
            (std::vector<std::string>{"/t/a.IMG", "/t/v/b.img", "/t/v/c.mkv"}));
  const auto& rows = events[2].data["extensions"];
  ASSERT_EQ(rows.size(), 2u);
  // a.IMG and b.img fall into one row, since the case of an extension does not count: 2 files and
  // 3 + 1 = 4 GiB. The note is below 1K and has no row.
  EXPECT_EQ(rows[0]["ext"], "img");
  EXPECT_EQ(rows[0]["files"], 2);
  EXPECT_EQ(rows[0]["bytes"], int64_t{4} << 30);
  EXPECT_EQ(rows[1]["ext"], "mkv");
  // A share of everything scanned, as -by-ext gives it.
  const double all = double((int64_t{4} << 30) + (50 << 20) + 100);
  EXPECT_DOUBLE_EQ(rows[0]["share"].get<double>(), double(int64_t{4} << 30) / all);
  EXPECT_EQ(events[2].data["matched"], 3);

  // Kept with the search, and made for a search without byExt as well.
  TypeTotals totals;
  ASSERT_FALSE(service->Extensions(id, totals));
  EXPECT_EQ(totals.Rows.size(), 2u);
  EXPECT_EQ(totals.ScannedBytes, (int64_t{4} << 30) + (50 << 20) + 100);
  const std::string plain = start(request("/t"));
  const auto plainEvents = endsWith(finish(plain), kOneBatch);
  EXPECT_FALSE(plainEvents[2].data.contains("extensions"));
  ASSERT_FALSE(service->Extensions(plain, totals));
  // Compares the whole list, so the call must replace the rows left in `totals` by the search
  // before, not add to them. Files without an extension get a row with an empty name.
  EXPECT_EQ(totals.Rows, (std::vector<ExtTotal>{
                             {"img", int64_t{4} << 30, 2}, {"mkv", 50 << 20, 1}, {"", 100, 1}}));
  // Asked for in "search-done" beside the results, which stay the files.
  SearchRequest asked = request("/t");
  asked.Extensions = true;
  const auto askedEvents = endsWith(finish(start(asked)), kOneBatch);
  EXPECT_EQ(askedEvents[0].data["results"].size(), 4u);
  ASSERT_EQ(askedEvents[2].data["extensions"].size(), 3u);
  EXPECT_EQ(askedEvents[2].data["extensions"][1]["ext"], "mkv");
  EXPECT_EQ(service->Extensions("never", totals).message(),
            "no results of search \"never\" are kept");
}

// The expected text comes from writeResults(), the command line's own writer, run on the kept
// search's report, so the two must agree byte for byte.
TEST_F(ReportingTest, ExportsAreTheCommandLinesDocuments) {
  SearchRequest r;
  r.Root = "/t";
  r.Ext = "img,MKV";
  r.Allocated = true;
  r.Workers = 3;
  const std::string id = start(r);
  finish(id);
  std::shared_ptr<const FinishedSearch> kept = service->finished(id);
  ASSERT_TRUE(kept);

  // The command line's record of the same search: report order, the
  // options it was given.
  const ScanReport report = kept->report();
  EXPECT_EQ(report.roots, std::vector<std::string>{"/t"});
  // "img,MKV" matches in any case, which leaves out the note alone.
  ASSERT_EQ(report.results.size(), 3u);
  EXPECT_EQ(report.results[0].Path, "/t/v/c.mkv");
  EXPECT_EQ(report.results[1].Path, "/t/v/b.img");  // 8192 bytes
  EXPECT_TRUE(report.allocated && report.filtered);
  EXPECT_EQ(report.matched, 3);
  EXPECT_EQ(report.workers, 3);
  EXPECT_EQ(report.stats, kept->stats());

  const std::regex name(R"(sizemole-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.(csv|json|html))");
  for (const char* format : {"csv", "json", "html"}) {
    SCOPED_TRACE(format);
    ExportFile file;
    ASSERT_FALSE(service->Export(id, format, file));
    EXPECT_TRUE(std::regex_match(file.FileName, name)) << file.FileName;
    EXPECT_TRUE(file.FileName.ends_with(format));
    Options opts;
    opts.csvOut = std::string_view(format) == "csv";
    opts.jsonOut = std::string_view(format) == "json";
    opts.htmlOut = std::string_view(format) == "html";
    StringSink want;
    ASSERT_FALSE(writeResults(want, opts, report));
    EXPECT_EQ(file.Data, want.text);
  }
  ExportFile csv;
  ASSERT_FALSE(service->Export(id, "csv", csv));
  EXPECT_EQ(csv.MediaType, "text/csv; charset=utf-8");
  // 50 MiB are 52428800 bytes. The comparison stops before the time, which is of no interest here.
  EXPECT_EQ(csv.Data.rfind("path,size,mod_time,is_dir\n/t/v/c.mkv,52428800,", 0), 0u) << csv.Data;

  // Under byExt, the totals by extension, as -by-ext writes them.
  r.ByExt = true;
  r.ID = "types";
  finish(start(r));
  ASSERT_FALSE(service->Export("types", "csv", csv));
  // The shares are of 52428800 + 12288 + 4096 bytes on disk, the filtered note included: about
  // 0.9998 for the video and 12288 / 52445184, about 0.00023, for the images.
  EXPECT_EQ(csv.Data.rfind("ext,size,files,share\nmkv,52428800,1,0.99", 0), 0u) << csv.Data;
  EXPECT_NE(csv.Data.find("\nimg,12288,2,0.0002"), std::string::npos) << csv.Data;

  ExportFile none;
  // Format names are matched exactly, so capitals are refused.
  EXPECT_EQ(service->Export(id, "CSV", none).message(),
            "no export format \"CSV\" (csv, json or html)");
  EXPECT_EQ(service->Export("nope", "csv", none).message(),
            "no results of search \"nope\" are kept");
}

TEST_F(SearchServiceTest, ARunningSearchHasNothingToExportYet) {
  addFiles("/r", 1);
  addFiles("/r/slow", 1);
  const std::string id = start(request("/r", "held"));
  // Makes sure the search is inside the gate; only then is it certain not to have ended when the
  // export is asked for.
  ASSERT_TRUE(fs.waitReached());
  ExportFile file;
  EXPECT_EQ(service->Export(id, "csv", file).message(), "search \"held\" has not ended");
  fs.release();
  finish(id);
  EXPECT_FALSE(service->Export(id, "csv", file));
}

TEST(FinishedSearchFind, OnePathsTextThatIsAnothersEscapedFormNamesNeither) {
  if (kPathSeparator != '/') GTEST_SKIP() << "a backslash is the separator here";
  // "a\\b" (one backslash) shows as "a\\\\b", the very text of the
  // other name (two backslashes).
  FinishedSearch search("s", {}, {{"/d/a\\b", 2, {}}, {"/d/a\\\\b", 1, {}}, {"/d/c", 0, {}}}, {}, 0,
                        false);
  EXPECT_EQ(search.find("/d/a\\\\b"), nullptr);
  // The plain path with one backslash fits a single entry, so it still works. The sizes 2 and 1
  // tell which of the two was found.
  ASSERT_NE(search.find("/d/a\\b"), nullptr);
  EXPECT_EQ(search.find("/d/a\\b")->Size, 2);
  ASSERT_NE(search.find("/d/a\\\\\\\\b"), nullptr);
  // Four backslashes are the escaped form of the name with two, which is how that entry can still
  // be reached.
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
  // The version line is put together from the members of About(), so the two have to change
  // together.
  EXPECT_EQ(service->Version(), "sizemole 1.1.0 - " + about.Copyright + " (" + about.URL + ")");
  EXPECT_EQ(service->DefaultRoot(), defaultRoots().front());
}

// A dialog manager that keeps the settings it was shown with.
class RecordingDialogs : public DialogManager {
 public:
  Error pickFolder(const FolderDialogOptions& options, std::string& chosen) override {
    seen = options;
    // The answer is handed over even when `failure` is set, so a test can have both at once.
    chosen = answer;
    return failure;
  }
  Error saveFile(const SaveDialogOptions& options, std::string& chosen) override {
    seenSave = options;
    ++saves;
    chosen = answer;
    return failure;
  }
  FolderDialogOptions seen;
  SaveDialogOptions seenSave;
  // Counts the save dialogs shown, so a test can tell that a request failed before one was opened.
  int saves = 0;
  // What the user is taken to have chosen; empty stands for a dialog closed without a choice.
  std::string answer;
  Error failure;
};

TEST(SearchServicePickRoot, SettingsAndOutcome) {
  auto service = NewSearchService();
  std::string chosen = "untouched";
  // The dialog manager is set for the whole process, so it is cleared first and again at the end,
  // or another test's would be used.
  setShellDialog(nullptr);
  EXPECT_EQ(service->PickRoot("/", chosen).message(), "folder picker unavailable");

  auto dialogs = std::make_shared<RecordingDialogs>();
  setShellDialog(dialogs);
  dialogs->answer = "/home/me";
  // Without a folder to start in, neither the folder nor the button's text is set; below, with
  // "/srv", both are.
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
  // Closing the dialog is no error: the call succeeds and the chosen path is emptied, replacing
  // the answer before.
  EXPECT_FALSE(service->PickRoot("/srv", chosen));
  EXPECT_EQ(chosen, "");
  EXPECT_EQ(dialogs->seen.buttonText, "Use this folder");
  EXPECT_EQ(dialogs->seen.directory, "/srv");

  dialogs->failure = Error("picker broke");
  EXPECT_EQ(service->PickRoot("/", chosen).message(), "picker broke");
  setShellDialog(nullptr);
}

TEST(SearchServiceSaveExport, TheDialogChoosesWhereTheExportIsWritten) {
  sizemole::testing::FakeFileSystem fs;
  fs.addDir("/r");
  fs.addFile("/r/a.bin", 10);
  auto emitter = std::make_shared<RecordingEmitter>();
  setShellApp(emitter);
  auto service = NewSearchService(fs);
  std::string id;
  ASSERT_FALSE(service->Start(request("/r", "e"), id));
  // Export() must work as soon as this event is out, so the search has to be kept before the event
  // is sent.
  ASSERT_TRUE(emitter->waitFor(id, kDoneEvent));
  ExportFile want;
  ASSERT_FALSE(service->Export(id, "json", want));

  std::string saved = "untouched";
  setShellDialog(nullptr);
  EXPECT_EQ(service->SaveExport(id, "json", saved).message(), "save dialog unavailable");
  // A failed call empties the output too, so an earlier path cannot be taken for a saved file.
  EXPECT_EQ(saved, "");

  auto dialogs = std::make_shared<RecordingDialogs>();
  setShellDialog(dialogs);
  EXPECT_TRUE(service->Platform().SaveDialog);
  sizemole::testing::TempTree dir;
  // Reads in binary mode, so that line ends are compared as they were written.
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };

  dialogs->answer = dir.path("out.json");
  ASSERT_FALSE(service->SaveExport(id, "json", saved));
  EXPECT_EQ(saved, dir.path("out.json"));
  EXPECT_EQ(read(saved), want.Data);
  // The proposed name equals the one Export() gave earlier, so it must not depend on the moment of
  // the call.
  EXPECT_EQ(dialogs->seenSave.fileName, want.FileName);
  EXPECT_EQ(dialogs->seenSave.title, "Export results");

  // Closed without a choice: nothing written.
  dialogs->answer = "";
  EXPECT_FALSE(service->SaveExport(id, "json", saved));
  EXPECT_EQ(saved, "");

  // A place that cannot be written: the reason comes back; a bad format or
  // search fails before any dialog.
  dialogs->answer = dir.path("missing/out.json");
  const Error err = service->SaveExport(id, "json", saved);
  // Only the start of the message is fixed; the reason after the colon comes from the system and
  // differs between platforms.
  EXPECT_EQ(err.message().rfind("cannot write " + dir.path("missing/out.json") + ": ", 0), 0u)
      << err.message();
  EXPECT_EQ(saved, "");
  const int shown = dialogs->saves;
  EXPECT_TRUE(service->SaveExport(id, "pdf", saved));
  EXPECT_TRUE(service->SaveExport("other", "json", saved));
  EXPECT_EQ(dialogs->saves, shown);
  setShellDialog(nullptr);
  setShellApp(nullptr);
  // The file system is a local of this test, so the search must be gone before the function
  // returns and destroys it.
  for (int i = 0; i < 3000 && service->IsRunning(id); ++i) std::this_thread::sleep_for(10ms);
}

TEST(EventPayloads, MembersInTheirOrder) {
  // Five different numbers show a swapped pair: Stats has errors (4) before skipped (5), while the
  // event names skipped first.
  EXPECT_EQ(progressPayload("s0", Stats{1, 2, 3, 4, 5}, "1.5s"),
            R"({"id":"s0","dirs":1,"files":2,"bytes":3,"skipped":5,"errors":4,"elapsed":"1.5s"})");
  // An empty error leaves the member out, and a quote in the id is escaped.
  EXPECT_EQ(donePayload("s\"1", "0s", ""), R"({"id":"s\"1","elapsed":"0s"})");
  EXPECT_EQ(donePayload("s1", "2ms", "root is not a directory"),
            R"({"id":"s1","elapsed":"2ms","error":"root is not a directory"})");
  // A directory carries "is_dir", a file has no such member. The year 10000 does not fit the four
  // digits of an RFC 3339 time, so it is sent as the zero time.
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

TEST(EventPayloads, TheDoneEventOfASearchWithItsFacts) {
  DoneFacts facts;
  facts.resultsBytes = 3 << 20;
  facts.resultsDiskBytes = 1 << 20;
  // 3 MiB listed against 1 MiB on disk is more than twice, but not a GiB apart, so the flag stays
  // false. Matches and extensions are missing until they are set.
  EXPECT_EQ(donePayload("s0", "1s", facts),
            R"({"id":"s0","elapsed":"1s","sizeKind":"apparent","resultsBytes":3145728,)"
            R"("resultsDiskBytes":1048576,"lessOnDisk":false})");
  facts.allocated = true;
  facts.matched = 7;
  // Each row is extension, bytes, files and the mark for the remainder. Two rows have an empty
  // extension; the mark alone makes one "(other)" and the other "(none)".
  const ExtTotal rows[] = {{"iso", 3, 1}, {"", 1, 2}, {"x\x1b", 0, 1}, {"", 0, 1, true}};
  facts.extensions = std::span<const ExtTotal>(rows);
  // The divisor of the shares: 3 of 4 bytes give 0.75 and 1 of 4 gives 0.25.
  facts.scannedBytes = 4;
  EXPECT_EQ(donePayload("s0", "1s", facts),
            R"j({"id":"s0","elapsed":"1s","sizeKind":"allocated","matched":7,)j"
            R"j("resultsBytes":3145728,"resultsDiskBytes":1048576,"lessOnDisk":false,)j"
            R"j("extensions":[{"ext":"iso","label":"iso","files":1,"bytes":3,"share":0.75},)j"
            R"j({"ext":"","label":"(none)","files":2,"bytes":1,"share":0.25},)j"
            R"j({"ext":"x\u001b","label":"x\\x1b","files":1,"bytes":0,"share":0},)j"
            R"j({"ext":"","label":"(other)","files":1,"bytes":0,"share":0}]})j");
  // No rows and nothing scanned give an empty list; the zero is not divided by.
  EXPECT_EQ(extensionRows({}, 0), "[]");
}

TEST(EventPayloads, LessOnDiskWhenMoreThanTwiceAndAGibibyteApart) {
  constexpr int64_t G = int64_t{1} << 30;
  // Both conditions must hold. 4 GiB + 2 against 2 GiB + 1 is far enough apart but exactly twice,
  // so it fails; INT64_MAX / 2 rounds down, so twice that is one less than INT64_MAX and the row
  // just passes, at the edge of the type.
  const struct {
    int64_t listed, onDisk;
    bool less;
  } cases[] = {
      {G, 0, true},
      {G - 1, 0, false},  // not a GiB apart
      {2 * G, G, false},  // exactly twice
      {3, 1, false},      // more than twice, but not a GiB apart
      {3 * G, G, true},
      {4 * G + 2, 2 * G + 1, false},
      {INT64_MAX, INT64_MAX / 2, true},
      {0, 0, false},
      {1000, 40 * G, false},  // sparse the other way: more on disk
  };
  for (const auto& c : cases)
    EXPECT_EQ(takesLessOnDisk(c.listed, c.onDisk), c.less) << c.listed << " " << c.onDisk;
}

TEST(EventPayloads, ResultsCarryTheEscapedFormWhereThePathIsNotPlain) {
  const char sep = kPathSeparator;
  // Built with the platform's separator, because a backslash is itself doubled in the escaped text
  // while a slash stays as it is.
  const std::string d = std::string("d") + sep;
  // Control characters, bytes that are not UTF-8, and characters that are invisible or turn the
  // text around are escaped, with small hex digits. Blanks and printable letters of other scripts
  // are plain.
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
    // A path that is not UTF-8 must still give JSON that parses; the parser is told not to throw,
    // so a bad text is reported here.
    ASSERT_FALSE(json.is_discarded()) << path;
    const auto& got = json["results"][0];
    // A plain path has no "escaped" member at all, not an empty one.
    if (escaped.empty()) {
      EXPECT_FALSE(got.contains("escaped")) << path;
    } else {
      EXPECT_EQ(got.value("escaped", ""), escaped) << path;
    }
  }
}

}  // namespace
}  // namespace sizemole::desktop
