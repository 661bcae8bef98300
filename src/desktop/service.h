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
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cli/options.h"
#include "platform/fs.h"
#include "platform/trash.h"
#include "report/scan_report.h"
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

  // The command line's reporting options, each read by the command line's
  // own parser (see requestOptions). A text that was not given is absent.
  std::optional<std::string> MinSize;  // as -min-size: "100M"
  std::optional<std::string> Ext;      // as -ext: "iso,mkv"
  std::optional<std::string> Newer;    // as -newer: "30d", "2024-01-31"
  std::optional<std::string> Older;    // as -older
  bool Allocated = false;              // as -allocated: sizes on disk
  bool Xdev = false;                   // as -xdev: one file system
  bool ByExt = false;                  // as -by-ext: reports the totals by extension
  // Not an option: "search-done" carries the totals by extension beside
  // the results, for a page that shows them as soon as the search ends.
  bool Extensions = false;

  // Whether a filter on what is reported was given.
  bool filtered() const { return MinSize || Ext || Newer || Older; }
};

// The command-line options that the request's reporting members stand for
// (with DirSizes, as -dirs), read by the command line's own option parser
// so that a refusal carries its very message: "invalid value \"1X\" for
// flag -min-size: ...", "use -dirs or -by-ext, not both". `out` receives
// the options, the others at their defaults.
Error requestOptions(const SearchRequest& request, Options& out);

// The names of the request members CheckFilter takes, as the page sends them.
inline constexpr std::string_view kFilterMembers[] = {"minSize", "ext", "newer", "older"};

struct AboutInfo {
  std::string Name, Version, Copyright, URL;
};

// What the page needs to know of the system and the shell that hold it.
struct PlatformInfo {
  char Separator = '/';       // the path separator of the results
  bool FileManager = false;   // entries can be opened and revealed
  bool FolderPicker = false;  // PickRoot can show a picker
  bool SaveDialog = false;    // SaveExport can show a save dialog
  std::string Trash;          // where Trash moves files: "Trash", "Recycle Bin"
};

// What became of one path of a Trash request.
struct TrashItem {
  std::string Path;    // as the page sent it
  bool Moved = false;  // in the trash now
  int64_t Bytes = 0;   // when moved: its size as the search saw it
  std::string Reason;  // when left alone: why, in the user's terms
};

// The answer to a Trash request.
struct TrashReport {
  std::vector<TrashItem> Items;  // one per path sent, in the order sent
  int64_t Moved = 0;             // how many were moved
  int64_t Bytes = 0;             // their sizes as the search saw them, summed
};

// One export of a kept search: the bytes the command line writes for it,
// and what to call them.
struct ExportFile {
  std::string FileName;   // "sizemole-2026-12-15T10-30-00.csv", local time of the search's end
  std::string MediaType;  // "text/csv; charset=utf-8", ...
  std::string Data;
};

// The totals by extension of one search, and the bytes it scanned, of
// which each row's share is taken.
struct TypeTotals {
  std::vector<ExtTotal> Rows;
  int64_t ScannedBytes = 0;
};

// What a walk gave beside its results and counters.
struct SearchTotals {
  std::vector<ExtTotal> Extensions;  // the Top extensions holding the most bytes
  int64_t Matched = 0;               // entries that passed the filters
  int64_t EndedAt = 0;               // seconds since 1970 when the walk returned
};

// A search that ended without an error (run to its end or stopped), kept
// for what the page may do with its results afterwards. Never changed once
// kept; shared with the callers that look it up.
class FinishedSearch {
 public:
  FinishedSearch(std::string id, SearchRequest request, std::vector<Result> results, Stats stats,
                 int64_t elapsed, bool cancelled, SearchTotals totals = {});

  const std::string& id() const { return id_; }
  // The request as Start completed it (Top and Workers filled in).
  const SearchRequest& request() const { return request_; }
  // In the walker's order, as the events sent them.
  const std::vector<Result>& results() const { return results_; }
  const Stats& stats() const { return stats_; }
  int64_t elapsed() const { return elapsed_; }  // nanoseconds
  bool cancelled() const { return cancelled_; }
  // Totals by extension of the files that count (see
  // WalkOptions::ExtensionTotals), capped at the request's Top.
  const std::vector<ExtTotal>& extensions() const { return totals_.Extensions; }
  int64_t matched() const { return totals_.Matched; }
  int64_t endedAt() const { return totals_.EndedAt; }
  // The sum of the results' sizes, of the kind the request asked for, and
  // the space the same results take on disk (each sum held at 2^63 - 1).
  int64_t resultsBytes() const;
  int64_t resultsDiskBytes() const;
  // The record the command line's writers take for the same search: the
  // results in report order, the totals by extension in place of them
  // under ByExt.
  ScanReport report() const;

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
  SearchTotals totals_;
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
  // A reporting member that the command line would refuse fails it with the
  // command line's message, before anything is recorded.
  Error Start(SearchRequest request, std::string& id);
  // Checks one reporting member's text as Start does, without a search:
  // `name` is one of kFilterMembers.
  Error CheckFilter(const std::string& name, const std::string& value);
  // The totals by extension of a kept search.
  Error Extensions(const std::string& id, TypeTotals& out);
  // A kept search as the command line writes it with -csv, -json or -html
  // (`format` "csv", "json" or "html") and the search's own options.
  Error Export(const std::string& id, const std::string& format, ExportFile& out);
  // Renders the export, shows the shell's save dialog for it and writes the
  // file where the user chose; `saved` receives the path, or the empty
  // text when the dialog was closed without a choice (nothing written).
  Error SaveExport(const std::string& id, const std::string& format, std::string& saved);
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
  // Both act only on what the page was shown: a result of a kept search,
  // or the folder that holds one, named by the text the page got for it
  // (see keptEntry). Anything else is refused and nothing is started.
  // Shows the entry selected in the file manager.
  Error RevealInExplorer(const std::string& path);
  // Opens the folder in the file manager; refused when it is no folder
  // now (a link is not followed), as a file would open in its application.
  Error OpenInExplorer(const std::string& path);

  // Moves to the trash the files that `paths` name, each the "path" of a
  // file result of the search `id` as its events gave it (or the result's
  // "escaped" form), and answers every path in order. Only the latest
  // search that ended (latestFinished) is accepted: a path that names no
  // file result of it, or any path when `id` is another search, is left
  // alone ("not a result of this search"), and so is every path of a
  // request of more than kTrashMaxPaths. A result named twice moves once.
  // Each file is checked just before it moves (the trash layer's rules:
  // still the file the search saw, else "changed since the search") and
  // moved by one rename into the trash of its own file system; where none
  // can be had it is left alone with the reason. Nothing is ever deleted.
  // Requests take turns; the search's results and figures stay as they are.
  TrashReport Trash(const std::string& id, const std::vector<std::string>& paths);
  static constexpr size_t kTrashMaxPaths = 10000;

  // The entry on disk that a text from the page names: a result of a kept
  // search or of the latest preview of a running one, by its "path" or its
  // "escaped" text (FinishedSearch::find); or
  // the folder that holds one, by either text cut before its last
  // separator (in an escaped text, a backslash separator is written "\\")
  // or by the folder's own text ("path" or its escaped form). Empty when it
  // names none, or names two different entries.
  std::string keptEntry(std::string_view text);

  // The kept search with this id, or null. The newest kFinishedKept
  // searches that ended without an error are kept.
  std::shared_ptr<const FinishedSearch> finished(const std::string& id);
  // The search that ended last, or null.
  std::shared_ptr<const FinishedSearch> latestFinished();
  static constexpr size_t kFinishedKept = 4;

 private:
  friend std::shared_ptr<SearchService> NewSearchService(FileSystem& fs, sizemole::Trash& trash);
  SearchService(FileSystem& fs, sizemole::Trash& trash) : fs_(fs), trash_(trash) {}
  // The search task.
  void run(const std::string& id, std::shared_ptr<CancelToken> token, SearchRequest request);
  // Keeps a search that ended, dropping the oldest beyond kFinishedKept.
  void keepFinished(std::shared_ptr<const FinishedSearch> search);
  // The kept search with this id, or the error that says why there is none.
  Error keptSearch(const std::string& id, std::shared_ptr<const FinishedSearch>& out);

  FileSystem& fs_;
  sizemole::Trash& trash_;
  std::mutex mu_;
  std::map<std::string, std::function<void()>> cancel_;
  std::map<std::string, bool> running_;
  int64_t next_ = 0;
  std::deque<std::shared_ptr<const FinishedSearch>> finished_;  // oldest first
  // The latest preview of each running search, as the page shows it.
  std::map<std::string, std::shared_ptr<const FinishedSearch>> previews_;
};

// The service with empty tables and the id counter at 0. Searches walk `fs`
// and Trash moves files to `trash` (the machine's own unless a test gives
// others); a search thread keeps the service alive until it has cleaned up.
std::shared_ptr<SearchService> NewSearchService(FileSystem& fs = systemFileSystem(),
                                                sizemole::Trash& trash = systemTrash());

}  // namespace sizemole::desktop
