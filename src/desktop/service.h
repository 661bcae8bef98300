// The search service: the one object the page talks to. It starts searches
// on threads of their own, reports them through events, cancels them, and
// hands the page the product facts, the folder picker and the file manager.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/fs.h"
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

// Events go out through emitEvent (the emitter in the shell holder), the
// folder picker through the holder's dialog manager.
//
// Locking: `mu_` guards the three tables below and is held only for their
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
  // The program line.
  std::string Version();
  // Shows the shell's folder picker, starting in `start` when it is not
  // empty; `chosen` receives the folder, or what the shell gives back when
  // the picker was closed without a choice.
  Error PickRoot(const std::string& start, std::string& chosen);
  Error RevealInExplorer(const std::string& path);
  Error OpenInExplorer(const std::string& path);

 private:
  friend std::shared_ptr<SearchService> NewSearchService(FileSystem& fs);
  explicit SearchService(FileSystem& fs) : fs_(fs) {}
  // The search task.
  void run(const std::string& id, std::shared_ptr<CancelToken> token, SearchRequest request);

  FileSystem& fs_;
  std::mutex mu_;
  std::map<std::string, std::function<void()>> cancel_;
  std::map<std::string, bool> running_;
  int64_t next_ = 0;
};

// The service with empty tables and the id counter at 0. Searches walk `fs`
// (the machine's own file system unless a test gives another); a search
// thread keeps the service alive until it has cleaned up.
std::shared_ptr<SearchService> NewSearchService(FileSystem& fs = systemFileSystem());

}  // namespace sizemole::desktop
