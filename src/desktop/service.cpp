// The search service.
#include "desktop/service.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <system_error>
#include <thread>

#include "cli/options.h"
#include "desktop/appref.h"
#include "desktop/events.h"
#include "platform/launch.h"
#include "platform/path.h"
#include "platform/system.h"
#include "product.h"
#include "scan/walk.h"
#include "text/format.h"
#include "text/quote.h"

namespace sizemole::desktop {
namespace {

constexpr size_t kResultsPerEvent = 200;

using Clock = std::chrono::steady_clock;

std::string elapsedSince(Clock::time_point start) {
  return text::formatDuration(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

}  // namespace

FinishedSearch::FinishedSearch(std::string id, SearchRequest request, std::vector<Result> results,
                               Stats stats, int64_t elapsed, bool cancelled)
    : id_(std::move(id)),
      request_(std::move(request)),
      results_(std::move(results)),
      stats_(stats),
      elapsed_(elapsed),
      cancelled_(cancelled) {}

const Result* FinishedSearch::find(std::string_view wire) const {
  std::call_once(indexed_, [this] {
    // The escaped texts first, all of them, so that the views into them
    // stay put.
    escaped_.resize(results_.size());
    for (size_t i = 0; i < results_.size(); ++i) escapedPath(results_[i].Path, escaped_[i]);
    byText_.reserve(results_.size() * 2);
    auto add = [this](std::string_view text, size_t i) {
      auto [it, inserted] = byText_.try_emplace(text, i);
      if (!inserted && it->second != i) it->second = kAmbiguous;
    };
    for (size_t i = 0; i < results_.size(); ++i) {
      // One path's plain text may be another's escaped form (a name with
      // a backslash in it): then that text names neither.
      add(results_[i].Path, i);
      if (!escaped_[i].empty()) add(escaped_[i], i);
    }
  });
  auto it = byText_.find(wire);
  if (it == byText_.end() || it->second == kAmbiguous) return nullptr;
  return &results_[it->second];
}

std::shared_ptr<SearchService> NewSearchService(FileSystem& fs) {
  return std::shared_ptr<SearchService>(new SearchService(fs));
}

Error SearchService::Start(SearchRequest request, std::string& id) {
  if (request.Root.empty()) return Error("search root must not be empty");
  if (request.Top <= 0) request.Top = kDefaultTop;
  if (request.Workers <= 0) request.Workers = DefaultWorkers();

  auto token = std::make_shared<CancelToken>();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!request.ID.empty()) {
      if (running_.count(request.ID))
        return Error("search " + text::quote(request.ID) + " is already running");
      id = request.ID;
    } else {
      do {
        id = "s" + std::to_string(next_++);
      } while (running_.count(id));
    }
    cancel_[id] = [token] { token->cancel(); };
    running_[id] = true;
  }
  try {
    std::thread([self = shared_from_this(), id, token, request = std::move(request)]() mutable {
      self->run(id, std::move(token), std::move(request));
    }).detach();
  } catch (const std::system_error& e) {
    // No thread (the system's limit reached): the search never existed.
    std::lock_guard<std::mutex> lock(mu_);
    cancel_.erase(id);
    running_.erase(id);
    return Error(std::string("cannot start the search: ") + e.what());
  }
  return {};
}

void SearchService::run(const std::string& id, std::shared_ptr<CancelToken> token,
                        SearchRequest request) {
  // Runs however the task ends; never calls the cancel operation.
  struct CleanUp {
    SearchService* service;
    const std::string& id;
    ~CleanUp() {
      std::lock_guard<std::mutex> lock(service->mu_);
      service->cancel_.erase(id);
      service->running_.erase(id);
    }
  } cleanUp{this, id};

  const Clock::time_point start = Clock::now();
  WalkOptions opts;
  opts.Roots = {request.Root};
  opts.Top = request.Top;
  opts.Workers = request.Workers;
  opts.FollowLinks = request.Follow;
  opts.SkipHidden = request.SkipHidden;
  opts.Excludes = splitComma(request.Exclude);
  opts.DirSizes = request.DirSizes;
  opts.OnProgress = [&id, start](Stats s) {
    emitEvent(kProgressEvent, progressPayload(id, s, elapsedSince(start)));
  };

  WalkOutcome out = Walk(*token, opts, fs_);
  const auto elapsedNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  const std::string elapsed = text::formatDuration(elapsedNs);
  if (out.error && !token->cancelled()) {
    emitEvent(kDoneEvent, donePayload(id, elapsed, out.error.message()));
    return;
  }
  // Kept before any of its results reach the page, so that whatever the
  // page asks about them finds them.
  auto done = std::make_shared<const FinishedSearch>(id, std::move(request), std::move(out.results),
                                                     out.stats, elapsedNs, token->cancelled());
  keepFinished(done);
  const std::span<const Result> results(done->results());
  for (size_t i = 0; i < results.size(); i += kResultsPerEvent) {
    const size_t n = std::min(kResultsPerEvent, results.size() - i);
    emitEvent(kResultsEvent, resultsPayload(id, results.subspan(i, n)));
  }
  emitEvent(kProgressEvent, progressPayload(id, done->stats(), elapsed));
  emitEvent(kDoneEvent, donePayload(id, elapsed, {}));
}

void SearchService::keepFinished(std::shared_ptr<const FinishedSearch> search) {
  std::shared_ptr<const FinishedSearch> dropped;  // released outside the lock
  std::lock_guard<std::mutex> lock(mu_);
  // A search id may be used again once its search has ended: the newer
  // search replaces the older one of that id.
  std::erase_if(finished_, [&](const auto& kept) { return kept->id() == search->id(); });
  finished_.push_back(std::move(search));
  if (finished_.size() > kFinishedKept) {
    dropped = std::move(finished_.front());
    finished_.pop_front();
  }
}

std::shared_ptr<const FinishedSearch> SearchService::finished(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const auto& kept : finished_)
    if (kept->id() == id) return kept;
  return nullptr;
}

std::shared_ptr<const FinishedSearch> SearchService::latestFinished() {
  std::lock_guard<std::mutex> lock(mu_);
  return finished_.empty() ? nullptr : finished_.back();
}

Error SearchService::Cancel(const std::string& id) {
  std::function<void()> cancel;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = cancel_.find(id);
    if (it == cancel_.end()) return Error("no such search");
    cancel = it->second;
  }
  cancel();
  return {};
}

bool SearchService::IsRunning(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = running_.find(id);
  return it != running_.end() && it->second;
}

int64_t SearchService::DefaultWorkers() { return defaultWorkers(); }

std::string SearchService::DefaultRoot() {
  std::vector<std::string> roots = defaultRoots();
  return roots.empty() ? std::string() : roots.front();
}

AboutInfo SearchService::About() { return {kProductName, kVersion, kCopyright, kHomePage}; }

PlatformInfo SearchService::Platform() {
  PlatformInfo info;
  info.Separator = kPathSeparator;
  info.FileManager = hasDesktopSession();
  info.FolderPicker = shellDialog() != nullptr;
  return info;
}

std::string SearchService::Version() { return kProgramLine; }

Error SearchService::PickRoot(const std::string& start, std::string& chosen) {
  std::shared_ptr<DialogManager> dialogs = shellDialog();
  if (!dialogs) return Error("folder picker unavailable");
  FolderDialogOptions options;  // folders only, may create, shows hidden, one
  if (!start.empty()) {
    options.buttonText = "Use this folder";
    options.directory = start;
  }
  return dialogs->pickFolder(options, chosen);
}

Error SearchService::RevealInExplorer(const std::string& path) { return revealInFileManager(path); }

Error SearchService::OpenInExplorer(const std::string& path) { return openInFileManager(path); }

}  // namespace sizemole::desktop
