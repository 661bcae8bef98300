// The search service.
#include "desktop/service.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "cli/options.h"
#include "cli/run.h"
#include "desktop/appref.h"
#include "desktop/events.h"
#include "platform/file.h"
#include "platform/launch.h"
#include "platform/path.h"
#include "platform/system.h"
#include "product.h"
#include "report/writers.h"
#include "scan/walk.h"
#include "text/format.h"
#include "text/quote.h"
#include "text/time_format.h"

namespace sizemole::desktop {
namespace {

// Runs each search on a thread of its own and answers the page's later questions about what it
// found. Start checks a request and registers its id; run walks the tree, sends previews, keeps
// the outcome as a FinishedSearch, then sends the results in batches and a closing event. Export,
// Trash and the file manager calls work from those kept snapshots, using the page's texts as
// lookup keys. The records of running, previewed and finished searches share one mutex, which is
// released before events are sent or a cancel function is called.
constexpr size_t kResultsPerEvent = 200;
// Shared by a wrong search id, an unknown or ambiguous text and a directory, so the page sees one
// reason for all of them.
constexpr std::string_view kNotAResult = "not a result of this search";

using Clock = std::chrono::steady_clock;

std::string elapsedSince(Clock::time_point start) {
  return text::formatDuration(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

// An overflowing sum stays at the int64_t maximum instead of wrapping to a negative total: maximum
// + 1 gives the maximum again.
int64_t addSaturated(int64_t a, int64_t b) {
  int64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<int64_t>::max() : sum;
}

struct ExportFormat {
  std::string_view name;
  std::string_view mediaType;
};
constexpr ExportFormat kExportFormats[] = {
    {"csv", "text/csv; charset=utf-8"},
    {"json", "application/json"},
    {"html", "text/html; charset=utf-8"},
};

// "sizemole-2026-12-15T10-30-00.csv": the local time of `sec`, with no
// character that a file name on any system refuses.
std::string exportFileName(int64_t sec, std::string_view format) {
  std::string stamp = text::formatLogTime(sec);  // 2026/12/15 10:30:00
  for (char& c : stamp) {
    if (c == '/' || c == ':') c = '-';
    if (c == ' ') c = 'T';
  }
  return "sizemole-" + stamp + "." + std::string(format);
}

}  // namespace

// Rebuilds the request as command-line arguments and hands them to parseOptions, so the page and
// the command line accept the same values with the same messages. Root, Top, Workers and the link
// and hidden-file settings do not pass through here; run copies those itself.
Error requestOptions(const SearchRequest& r, Options& out) {
  // Each value in the option=value form: it reads as its option's own,
  // however it begins ("-n", "--").
  std::vector<std::string> args;
  // An absent value adds no argument, while a present but empty one is still passed, as "-ext=",
  // and left to the parser to judge.
  auto text = [&args](std::string_view flag, const std::optional<std::string>& value) {
    if (value) args.push_back(std::string(flag) + "=" + *value);
  };
  text("-min-size", r.MinSize);
  text("-ext", r.Ext);
  text("-newer", r.Newer);
  text("-older", r.Older);
  if (!r.Exclude.empty()) args.push_back("-exclude=" + r.Exclude);
  if (r.Allocated) args.push_back("-allocated");
  if (r.Xdev) args.push_back("-xdev");
  if (r.ByExt) args.push_back("-by-ext");
  if (r.DirSizes) args.push_back("-dirs");
  return parseOptions(args, out);
}

// Takes over the results for good. The service shares the object as pointer-to-const, so readers
// need no lock once they hold it; the lookup index is filled later, in find.
FinishedSearch::FinishedSearch(std::string id, SearchRequest request, std::vector<Result> results,
                               Stats stats, int64_t elapsed, bool cancelled, SearchTotals totals)
    : id_(std::move(id)),
      request_(std::move(request)),
      results_(std::move(results)),
      stats_(stats),
      elapsed_(elapsed),
      cancelled_(cancelled),
      totals_(std::move(totals)) {}

int64_t FinishedSearch::resultsBytes() const {
  int64_t sum = 0;
  for (const Result& r : results_) sum = addSaturated(sum, r.Size);
  return sum;
}

int64_t FinishedSearch::resultsDiskBytes() const {
  int64_t sum = 0;
  for (const Result& r : results_) sum = addSaturated(sum, r.DiskSize);
  return sum;
}

// Builds what the report writers take, as a copy, so that an export leaves the snapshot unchanged.
ScanReport FinishedSearch::report() const {
  ScanReport report;
  report.roots = {request_.Root};
  report.byExtension = request_.ByExt;
  // A search by extension reports its totals alone, and the results stay empty.
  if (report.byExtension) {
    report.extensions = totals_.Extensions;
  } else {
    // Sorted in the copy: results_ must keep its order, as the index built by find stores
    // positions in it.
    report.results = results_;
    sortResults(report.results);
  }
  report.stats = stats_;
  report.elapsed = elapsed_;
  report.workers = request_.Workers;
  report.allocated = request_.Allocated;
  report.filtered = request_.filtered();
  report.matched = totals_.Matched;
  return report;
}

// Turns a text from the page, plain or escaped, back into the one result it names. Null means that
// no result matches or that more than one does. The index is built on the first call, under
// call_once because several threads may share this const object.
const Result* FinishedSearch::find(std::string_view wire) const {
  std::call_once(indexed_, [this] {
    // The escaped texts first, all of them, so that the views into them
    // stay put.
    escaped_.resize(results_.size());
    for (size_t i = 0; i < results_.size(); ++i) escapedPath(results_[i].Path, escaped_[i]);
    // Each result adds at most two texts, its plain path and its escaped form.
    byText_.reserve(results_.size() * 2);
    // A text met again for another result becomes ambiguous and stays so. If results 0 and 1 both
    // add the same text, the stored 0 differs from 1 and turns into kAmbiguous; a later add for
    // result 2 leaves it there.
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

// The service must be owned by a shared_ptr, because Start calls shared_from_this to keep it alive
// for the search thread.
std::shared_ptr<SearchService> NewSearchService(FileSystem& fs, sizemole::Trash& trash) {
  return std::shared_ptr<SearchService>(new SearchService(fs, trash));
}

// Checks the request on the caller's thread, so that mistakes come back as an Error, then starts
// the search and returns at once. Everything later arrives as events under `id`.
Error SearchService::Start(SearchRequest request, std::string& id) {
  if (request.Root.empty()) return Error("search root must not be empty");
  if (std::string problem = rootProblem(request.Root); !problem.empty()) return Error(problem);
  if (request.Workers > kMaxWorkers)
    return Error("workers must be at most " + std::to_string(kMaxWorkers) + ", got " +
                 std::to_string(request.Workers));
  // Parsed here for the error alone; run parses again to get the values.
  Options reporting;
  if (Error err = requestOptions(request, reporting)) return err;
  if (request.Top <= 0) request.Top = kDefaultTop;
  // Zero and negative counts mean the default. They pass the upper limit check above, so this step
  // has to follow it.
  if (request.Workers <= 0) request.Workers = DefaultWorkers();

  // Shared by the search thread and the cancel function, so a cancel that arrives as the search
  // ends still has a live token.
  auto token = std::make_shared<CancelToken>();
  {
    // The check for a running id and its registration happen under one lock, so two calls with the
    // same id cannot both succeed.
    std::lock_guard<std::mutex> lock(mu_);
    if (!request.ID.empty()) {
      if (running_.count(request.ID))
        return Error("search " + text::quote(request.ID) + " is already running");
      id = request.ID;
    } else {
      // Passes over generated names that a caller has already chosen: with next_ at 3 and "s3"
      // running, the search becomes "s4".
      do {
        id = "s" + std::to_string(next_++);
      } while (running_.count(id));
    }
    // Registered before the thread exists. Done afterwards, a very short search could clean up
    // first and leave an entry behind that marks its id as running for good.
    cancel_[id] = [token] { token->cancel(); };
    running_[id] = true;
  }
  try {
    // The thread is detached, so it owns all it uses: `self` keeps the service alive, and `id`, a
    // reference in Start, is captured as a copy.
    std::thread([self = shared_from_this(), id, token, request = std::move(request)]() mutable {
      self->run(id, std::move(token), std::move(request));
    }).detach();
  } catch (const std::system_error& e) {
    // No thread (the system's limit reached): the search never existed.
    std::lock_guard<std::mutex> lock(mu_);
    // Undoes the registration, or the id would count as running with no thread to clear it. The
    // earlier lock ended with its block, so taking the mutex again cannot deadlock.
    cancel_.erase(id);
    running_.erase(id);
    return Error(std::string("cannot start the search: ") + e.what());
  }
  return {};
}

// The body of the search thread. Every way out after the walk or a failed parse sends a done
// event, which is how the page learns of the end.
void SearchService::run(const std::string& id, std::shared_ptr<CancelToken> token,
                        SearchRequest request) {
  // Runs however the task ends; never calls the cancel operation.
  struct CleanUp {
    SearchService* service;
    const std::string& id;
    // The object is declared first in run and so destroyed last: the id stays registered until the
    // final event has been sent, and by then a completed search is already among the finished
    // ones.
    ~CleanUp() {
      std::lock_guard<std::mutex> lock(service->mu_);
      service->cancel_.erase(id);
      service->running_.erase(id);
      service->previews_.erase(id);
    }
  } cleanUp{this, id};

  const Clock::time_point start = Clock::now();
  // Checked by Start; ages count back from now, as on the command line.
  Options reporting;
  if (Error err = requestOptions(request, reporting)) {
    // Start has already returned, so an error can reach the page only as an event.
    emitEvent(kDoneEvent, donePayload(id, elapsedSince(start), err.message()));
    return;
  }
  // Read once, so that the newer and older limits count back from the same instant.
  const FileTime now = text::wallClockNow();
  WalkOptions opts;
  opts.Roots = {request.Root};
  opts.Top = request.Top;
  opts.Workers = request.Workers;
  opts.FollowLinks = request.Follow;
  opts.SkipHidden = request.SkipHidden;
  opts.Excludes = splitComma(request.Exclude);
  opts.DirSizes = request.DirSizes;
  opts.MinSize = reporting.minSize;
  opts.Extensions = reporting.extensions;
  if (reporting.newer) opts.ModifiedAfter = reporting.newer->at(now);
  if (reporting.older) opts.ModifiedBefore = reporting.older->at(now);
  opts.Allocated = reporting.allocated;
  opts.OneFileSystem = reporting.oneFileSystem;
  // The page may show every search by type: the totals come from the same
  // walk. (-by-ext itself would keep them in place of the results.)
  opts.ExtensionTotals = true;
  opts.OnProgress = [&id, start](Stats s) {
    emitEvent(kProgressEvent, progressPayload(id, s, elapsedSince(start)));
  };
  // What a preview shows may be opened while the search runs.
  opts.OnPreview = [this, &id](std::vector<Result> top) {
    // Built before the next statement moves `top` away.
    std::string payload = resultsPayload(id, top);
    // Wrapped as a FinishedSearch so that keptEntry can look up previews and finished searches
    // alike. Only its id and results matter, hence the empty request and zero stats.
    auto shown = std::make_shared<const FinishedSearch>(id, SearchRequest{}, std::move(top),
                                                        Stats{}, 0, false);
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Replaces the previous preview of this search, and happens before the event, so an entry
      // the page has just been shown can already be found.
      previews_[id] = std::move(shown);
    }
    emitEvent(kPreviewEvent, std::move(payload));
  };

  WalkOutcome out = Walk(*token, opts, fs_);
  const auto elapsedNs =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
  const std::string elapsed = text::formatDuration(elapsedNs);
  // An error after a cancel is not treated as a failure: what was found up to then is kept and
  // sent like any other outcome.
  if (out.error && !token->cancelled()) {
    emitEvent(kDoneEvent, donePayload(id, elapsed, out.error.message()));
    return;
  }
  // Kept before any of its results reach the page, so that whatever the
  // page asks about them finds them.
  SearchTotals totals;
  totals.Extensions = std::move(out.extensions);
  totals.Matched = out.matched;
  totals.EndedAt = text::wallClockNow().sec;
  // `request` and the walk's results are moved from here on; the code below reads them through
  // `done`.
  auto done =
      std::make_shared<const FinishedSearch>(id, std::move(request), std::move(out.results),
                                             out.stats, elapsedNs, token->cancelled(), totals);
  keepFinished(done);
  const std::span<const Result> results(done->results());
  // Sends 450 results as batches of 200, 200 and 50. With no results the loop sends nothing, and
  // the done event still follows.
  for (size_t i = 0; i < results.size(); i += kResultsPerEvent) {
    const size_t n = std::min(kResultsPerEvent, results.size() - i);
    emitEvent(kResultsEvent, resultsPayload(id, results.subspan(i, n)));
  }
  emitEvent(kProgressEvent, progressPayload(id, done->stats(), elapsed));
  DoneFacts facts;
  facts.allocated = done->request().Allocated;
  if (done->request().filtered()) facts.matched = done->matched();
  facts.resultsBytes = done->resultsBytes();
  facts.resultsDiskBytes = done->resultsDiskBytes();
  // The totals were gathered in any case, but go out only when the request asked for them;
  // otherwise the page can fetch them through Extensions.
  if (done->request().ByExt || done->request().Extensions)
    facts.extensions = std::span<const ExtTotal>(done->extensions());
  facts.scannedBytes = done->stats().Bytes;
  emitEvent(kDoneEvent, donePayload(id, elapsed, facts));
}

// Adds a search as the newest and drops the oldest beyond kFinishedKept. Callers that still hold
// the dropped one can go on using it.
void SearchService::keepFinished(std::shared_ptr<const FinishedSearch> search) {
  std::shared_ptr<const FinishedSearch> dropped;  // released outside the lock
  std::lock_guard<std::mutex> lock(mu_);
  // A search id may be used again once its search has ended: the newer
  // search replaces the older one of that id.
  std::erase_if(finished_, [&](const auto& kept) { return kept->id() == search->id(); });
  // Removed under the same lock that adds the finished search, so a lookup finds one or the other
  // with no gap between them.
  previews_.erase(search->id());
  finished_.push_back(std::move(search));
  // One search is added per call, so dropping one is enough to restore the limit.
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

// The list is in order of ending, so the last entry is the search that ended last, not the one
// started last.
std::shared_ptr<const FinishedSearch> SearchService::latestFinished() {
  std::lock_guard<std::mutex> lock(mu_);
  return finished_.empty() ? nullptr : finished_.back();
}

// Looks among the finished searches first. While an id is being used again, its earlier results
// therefore stay available until the new search is kept.
Error SearchService::keptSearch(const std::string& id, std::shared_ptr<const FinishedSearch>& out) {
  out = finished(id);
  if (out) return {};
  if (IsRunning(id)) return Error("search " + text::quote(id) + " has not ended");
  return Error("no results of search " + text::quote(id) + " are kept");
}

// Checks one filter value by putting it in an otherwise empty request, so an error can concern
// that value alone. Nothing is stored or started.
Error SearchService::CheckFilter(const std::string& name, const std::string& value) {
  SearchRequest request;
  if (name == "minSize") {
    request.MinSize = value;
  } else if (name == "ext") {
    request.Ext = value;
  } else if (name == "newer") {
    request.Newer = value;
  } else if (name == "older") {
    request.Older = value;
  } else {
    return Error("no filter named " + text::quote(name));
  }
  Options ignored;
  return requestOptions(request, ignored);
}

Error SearchService::Extensions(const std::string& id, TypeTotals& out) {
  std::shared_ptr<const FinishedSearch> search;
  if (Error err = keptSearch(id, search)) return err;
  out.Rows = search->extensions();
  out.ScannedBytes = search->stats().Bytes;
  return {};
}

// Renders a kept search in memory. `out` is filled after the writer has succeeded, so a failed
// export leaves it untouched.
Error SearchService::Export(const std::string& id, const std::string& format, ExportFile& out) {
  const ExportFormat* chosen = nullptr;
  for (const ExportFormat& f : kExportFormats)
    if (f.name == format) chosen = &f;
  if (!chosen) return Error("no export format " + text::quote(format) + " (csv, json or html)");
  std::shared_ptr<const FinishedSearch> search;
  if (Error err = keptSearch(id, search)) return err;

  // The command line's own writer for the format, as -csv, -json or -html
  // chooses it, into memory.
  Options opts;
  opts.csvOut = chosen->name == "csv";
  opts.jsonOut = chosen->name == "json";
  opts.htmlOut = chosen->name == "html";
  StringSink sink;
  if (Error err = writeResults(sink, opts, search->report())) return err;
  // Named after the time the search ended, so exporting the same search again gives the same name.
  out.FileName = exportFileName(search->endedAt(), chosen->name);
  out.MediaType = chosen->mediaType;
  out.Data = std::move(sink.text);
  return {};
}

Error SearchService::SaveExport(const std::string& id, const std::string& format,
                                std::string& saved) {
  // Cleared first, because success with an empty `saved` is how the caller learns that the dialog
  // was closed without a choice.
  saved.clear();
  std::shared_ptr<DialogManager> dialogs = shellDialog();
  if (!dialogs) return Error("save dialog unavailable");
  ExportFile file;
  // Rendered before the dialog opens, so an unknown format or search fails without asking the user
  // for a file name.
  if (Error err = Export(id, format, file)) return err;
  SaveDialogOptions options;
  options.title = "Export results";
  options.fileName = file.FileName;
  std::string path;
  if (Error err = dialogs->saveFile(options, path)) return err;
  if (path.empty()) return {};  // closed without a choice
  if (Error err = writeFileReplacing(path, file.Data)) return err;
  saved = path;
  return {};
}

// Asks the search to stop and returns without waiting. The search thread still keeps and sends
// what it has, followed by its done event.
Error SearchService::Cancel(const std::string& id) {
  std::function<void()> cancel;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = cancel_.find(id);
    if (it == cancel_.end()) return Error("no such search");
    // Copied so that it can be called without the lock; the copy holds the token even if the
    // search ends and erases its entry meanwhile.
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

// An empty text means that the system offered no root.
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
  info.SaveDialog = info.FolderPicker;  // the one dialog manager has both
  info.Trash = trash_.placeName();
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

namespace {

// The folder that holds `path`, or "" for a path without a separator. A
// root keeps its separator: "/" for "/x", "C:\\" for "C:\\x".
std::string parentOf(std::string_view path) {
  const size_t cut = path.find_last_of(kPathSeparator);
  // A path that ends in its separator, such as "/", has no parent here. Otherwise "/a/b" gives
  // "/a", while "/x" leaves an empty front part and takes the branch below that keeps the
  // separator.
  if (cut == std::string_view::npos || cut + 1 == path.size()) return "";
  const std::string_view parent = path.substr(0, cut);
  if (parent.empty() || (parent.size() == 2 && parent[1] == ':'))
    return std::string(path.substr(0, cut + 1));
  return std::string(parent);
}

// `path` with the terminal's escapes, whether it needs them or not: the
// start of the escaped text of every path below it.
std::string escapedAlways(std::string_view path) {
  std::string quoted = text::quote(path);
  // Cuts off the quotation mark that quote puts at each end.
  return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

// Finds the real path behind a text from the page, among the results of finished searches and
// previews and the folders directly holding them. Returns "" when nothing matches or when the text
// could mean two different paths.
std::string SearchService::keptEntry(std::string_view text) {
  std::vector<std::shared_ptr<const FinishedSearch>> kept;
  {
    // Copies the pointers alone under the lock; the long comparison below then runs without
    // holding up other calls.
    std::lock_guard<std::mutex> lock(mu_);
    kept.assign(finished_.begin(), finished_.end());
    for (const auto& [id, preview] : previews_) kept.push_back(preview);
  }
  // Every entry the text could name; it must name exactly one.
  std::string found;
  bool twice = false;
  // The same path may turn up many times, as when several results share a folder. Only a different
  // path makes the text ambiguous.
  auto add = [&](const std::string& entry) {
    if (found.empty()) {
      found = entry;
    } else if (found != entry) {
      twice = true;
    }
  };
  // An escaped text always holds a backslash; without one, only the plain
  // texts need comparing.
  const bool mayBeEscaped = text.find('\\') != std::string_view::npos;
  std::string escaped;
  for (const auto& search : kept) {
    if (const Result* r = search->find(text)) add(r->Path);
    for (const Result& r : search->results()) {
      const std::string parent = parentOf(r.Path);
      // Without this, an empty text would match the missing parent of a path that has none.
      if (parent.empty()) continue;
      bool names = parent == text;
      if (!names && mayBeEscaped) {
        // A folder can appear in two escaped forms: its own, if it needs escapes, or the front
        // part of a result's escaped path, where the folder is escaped even if it alone would not
        // need it.
        names = (escapedPath(parent, escaped) && escaped == text) ||
                (escapedPath(r.Path, escaped) && escapedAlways(parent) == text);
      }
      if (names) add(parent);
    }
  }
  return twice ? "" : found;
}

Error SearchService::RevealInExplorer(const std::string& path) {
  const std::string entry = keptEntry(path);
  if (entry.empty()) return Error("not a result of a search here: " + text::quote(path));
  // Passes on the path the search recorded, not the text received, which may be an escaped form
  // that names no file.
  return revealInFileManager(entry);
}

Error SearchService::OpenInExplorer(const std::string& path) {
  const std::string entry = keptEntry(path);
  if (entry.empty()) return Error("not a result of a search here: " + text::quote(path));
  return openInFileManager(entry);
}

// Moves files of the latest finished search to the trash. The report holds one item per requested
// path, in the same order, each either moved or with a reason.
TrashReport SearchService::Trash(const std::string& id, const std::vector<std::string>& paths) {
  TrashReport report;
  report.Items.resize(paths.size());
  for (size_t i = 0; i < paths.size(); ++i) report.Items[i].Path = paths[i];
  // Refuses the request as a whole: every item gets the same reason and nothing is moved.
  auto refuseAll = [&](std::string_view reason) {
    for (TrashItem& item : report.Items) item.Reason = reason;
    return report;
  };
  if (paths.size() > kTrashMaxPaths)
    return refuseAll("more than " + text::formatCount(kTrashMaxPaths) + " files in one request");
  const std::shared_ptr<const FinishedSearch> search = latestFinished();
  // An older search is refused even while its results are still kept for export.
  if (!search || search->id() != id) return refuseAll(kNotAResult);

  std::vector<TrashFile> files;
  std::vector<std::pair<size_t, const Result*>> moving;  // item index, result
  std::unordered_set<const Result*> named;
  for (size_t i = 0; i < paths.size(); ++i) {
    const Result* r = search->find(paths[i]);
    if (!r || r->IsDir) {
      report.Items[i].Reason = kNotAResult;
    } else if (!named.insert(r).second) {
      report.Items[i].Reason = "named twice in this request";
    } else {
      files.push_back({r->Path, r->Identity, r->ModTime});
      // Outcomes follow the order of `files`, which lacks the refused paths. If the second of
      // three paths is refused, outcome 1 belongs to item 2, and this list holds that link.
      moving.emplace_back(i, r);
    }
  }
  if (files.empty()) return report;
  const std::vector<TrashOutcome> outcomes = trash_.moveToTrash(files);
  for (size_t k = 0; k < moving.size(); ++k) {
    TrashItem& item = report.Items[moving[k].first];
    // The size check covers a list of outcomes shorter than the files sent: items without an
    // outcome are reported as not moved.
    if (k < outcomes.size() && outcomes[k].moved()) {
      item.Moved = true;
      item.Bytes = moving[k].second->Size;
      ++report.Moved;
      // Sizes of sparse files can be anything: the sum stops at the top.
      report.Bytes = item.Bytes > std::numeric_limits<int64_t>::max() - report.Bytes
                         ? std::numeric_limits<int64_t>::max()
                         : report.Bytes + item.Bytes;
    } else {
      item.Reason = k < outcomes.size() ? outcomes[k].reason : "not moved";
    }
  }
  return report;
}

}  // namespace sizemole::desktop
