// The search service: the one object the page talks to. It starts searches
// on threads of their own, reports them through events, cancels them, and
// hands the page the product facts, the folder picker and the file manager.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/fs.h"
#include "scan/result.h"
#include "util/cancel.h"
#include "util/error.h"

namespace sizemole::desktop {

// What the page asks for when it starts a search.
struct SearchRequest {
  std::string ID;  // the id the caller wants; empty asks the service for one
  std::string Root;
  int64_t Top = 0;  // 0 or less: 15
  bool DirSizes = false;
  int64_t Workers = 0;  // 0 or less: DefaultWorkers()
  bool SkipHidden = false;
  bool Follow = false;
  std::string Exclude;  // comma-separated
};

struct AboutInfo {
  std::string Name, Version, Copyright, URL;
};

// What the page needs to know of the system and the shell that hold it.
struct PlatformInfo {
  char Separator = '/';       // the path separator of the results
  bool FileManager = false;   // entries can be opened and revealed
  bool FolderPicker = false;  // PickRoot can show a picker
};

// A search that ended without an error (run to its end or stopped), kept
// for what the page may do with its results afterwards. Never changed once
// kept; shared with the callers that look it up.
class FinishedSearch {
 public:
  FinishedSearch(std::string id, SearchRequest request, std::vector<Result> results, Stats stats,
                 int64_t elapsed, bool cancelled);

  const std::string& id() const { return id_; }
  // The request as Start completed it (Top and Workers filled in).
  const SearchRequest& request() const { return request_; }
  // In the walker's order, as the events sent them.
  const std::vector<Result>& results() const { return results_; }
  const Stats& stats() const { return stats_; }
  int64_t elapsed() const { return elapsed_; }  // nanoseconds
  bool cancelled() const { return cancelled_; }

  // The result that a path text from the page names: the result's "path"
  // or its "escaped" member where the events carried one. Null when no
  // result has that text, or when it is one result's path and another's
  // escaped form. (The "path" of a name that is not UTF-8 is not its
  // bytes, and names no result.)
  const Result* find(std::string_view wire) const;

 private:
  std::string id_;
  SearchRequest request_;
  std::vector<Result> results_;
  Stats stats_;
  int64_t elapsed_;
  bool cancelled_;
  // Built at the first find(): each result's texts to its index; kAmbiguous
  // for a text two results share.
  static constexpr size_t kAmbiguous = ~size_t(0);
  mutable std::once_flag indexed_;
  mutable std::vector<std::string> escaped_;
  mutable std::unordered_map<std::string_view, size_t> byText_;
};

// Events go out through emitEvent (the emitter in the shell holder), the
// folder picker through the holder's dialog manager.
//
// Locking: `mu_` guards the tables below and is held only for their
// lookups and updates, never while a thread starts, a cancel operation runs
// or an event is emitted; the shell holder has a lock of its own and no path
// holds both.
class SearchService : public std::enable_shared_from_this<SearchService> {
 public:
  // Checks and completes the request, records the search and starts it on a
  // thread of its own; `id` receives its id. Waits for nothing of the search.
  Error Start(SearchRequest request, std::string& id);
  // Cancels a recorded search; "no such search" for any other id.
  Error Cancel(const std::string& id);
  // True while the search is recorded: from Start until the clean-up after
  // its last event.
  bool IsRunning(const std::string& id);
  int64_t DefaultWorkers();
  // The root the page offers at first: "/" here, C:\ on Windows.
  std::string DefaultRoot();
  AboutInfo About();
  PlatformInfo Platform();
  // The program line.
  std::string Version();
  // Shows the shell's folder picker, starting in `start` when it is not
  // empty; `chosen` receives the folder, or what the shell gives back when
  // the picker was closed without a choice.
  Error PickRoot(const std::string& start, std::string& chosen);
  Error RevealInExplorer(const std::string& path);
  Error OpenInExplorer(const std::string& path);

  // The kept search with this id, or null. The newest kFinishedKept
  // searches that ended without an error are kept.
  std::shared_ptr<const FinishedSearch> finished(const std::string& id);
  // The search that ended last, or null.
  std::shared_ptr<const FinishedSearch> latestFinished();
  static constexpr size_t kFinishedKept = 4;

 private:
  friend std::shared_ptr<SearchService> NewSearchService(FileSystem& fs);
  explicit SearchService(FileSystem& fs) : fs_(fs) {}
  // The search task.
  void run(const std::string& id, std::shared_ptr<CancelToken> token, SearchRequest request);
  // Keeps a search that ended, dropping the oldest beyond kFinishedKept.
  void keepFinished(std::shared_ptr<const FinishedSearch> search);

  FileSystem& fs_;
  std::mutex mu_;
  std::map<std::string, std::function<void()>> cancel_;
  std::map<std::string, bool> running_;
  int64_t next_ = 0;
  std::deque<std::shared_ptr<const FinishedSearch>> finished_;  // oldest first
};

// The service with empty tables and the id counter at 0. Searches walk `fs`
// (the machine's own file system unless a test gives another); a search
// thread keeps the service alive until it has cleaned up.
std::shared_ptr<SearchService> NewSearchService(FileSystem& fs = systemFileSystem());

}  // namespace sizemole::desktop
