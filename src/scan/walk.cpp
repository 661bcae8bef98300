// Walk: the parallel directory walker that keeps the N biggest entries.
//
// How it works
//
// The calling thread resolves the roots, then starts `Workers` worker threads
// and, when a progress callback is given, one ticker thread, and waits.
//
// Work is a stack of directory paths, each with the length of the root it
// lies below: the reader opens it without following a link between that
// root and its end, unless links are followed. A worker pops the path pushed
// last, so each worker goes mostly depth-first and the stack stays short; it
// reads the whole directory with its own DirReader, pushes the subdirectories
// it finds and offers files (or, in directory mode, the directory itself) to
// the top-N heap. The pending count holds every directory from its push until
// the worker that took it is done with it, subdirectories being pushed before
// that; so when it falls to zero nothing is queued or being read, nothing can
// be pushed again, and the worker that brought it to zero wakes all the
// others, which find the stack empty and end.
//
// One mutex guards the stack, the pending count and the heap; it is never
// held during input or output or while the progress callback runs. The
// counters are atomics, summed per directory by the worker and added once
// when it leaves the directory; byte sums stop at 2^63 - 1.
//
// The heap keeps what comes first in report order (size, then path), so the
// result does not depend on timing. Once it is full, its cut-off (the kept
// result that would go first) only ever moves up that order, so a candidate
// not ahead of any earlier view of it can be dropped without the lock: one
// smaller than the published cut-off size (`cutoffSize`) before its path is
// built, one of equal size by comparing its path with the cut-off path the
// worker copied the last time it held the lock. Whatever passes is tested
// again under the lock.
//
// Cancellation is a token the workers poll before each directory and every
// 1024 entries. Once it is set, queued directories are popped and dropped at
// once, the pending count drains to zero and the walk ends normally with
// what it has.
//
// The reporting options hook in only where they are given (`hooks_`), so a
// walk without them runs the plain file step. With them, the file step
// counts a file's space on disk instead of its size (-allocated), counts a
// file with several names once, under the name met first (a sharded set of
// device and file numbers, kept only for such files and only until all
// their names were met), applies the filters and then either offers the
// file or adds it to the worker's own table of totals by extension; the
// tables are merged when the walk ends. With one file system (-xdev), every
// opened directory's device is compared with that of the root it was reached
// from, which each queued directory carries.
//
// With links followed, every opened directory's identity goes into a sharded
// concurrent set; the insert that finds it present means the directory was
// read already (a loop or a second path to it), and it is skipped. Kernel
// pseudo file systems are kept out by the mount points met by path and, with
// links followed, by the device of every opened directory and link target.
#include "scan/walk.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "scan/excludes.h"
#include "scan/extension.h"
#include "scan/top_heap.h"
#include "text/time_parse.h"

namespace sizemole {
namespace {

constexpr auto kProgressPeriod = std::chrono::milliseconds(100);
constexpr size_t kCancelPollEvery = 1024;

// What a file result records of the file it was offered for.
FileIdentity identityOf(const EntryDetails& d) { return {d.device, d.fileId, d.size, true}; }

// Identities of the directories read so far, safe for concurrent inserts.
class VisitedSet {
 public:
  // Adds key; returns false when it was there already.
  bool insert(const std::string& key) {
    Shard& s = shards_[std::hash<std::string>{}(key) % shards_.size()];
    std::lock_guard<std::mutex> lock(s.mu);
    return s.keys.insert(key).second;
  }

 private:
  struct Shard {
    std::mutex mu;
    std::unordered_set<std::string> keys;
  };
  std::array<Shard, 32> shards_;
};

// Files with several names met so far, by device and file number, with how
// many of their names are still to come; safe for concurrent use. A file is
// forgotten once all its names were met, so what is held is bounded by the
// files with several names whose other names lie elsewhere or are yet to come.
class SeenFiles {
 public:
  // Whether this is the first met of the `links` names of the file.
  bool firstName(uint64_t device, uint64_t fileId, uint64_t links) {
    const Key key{device, fileId};
    Shard& s = shards_[KeyHash{}(key) % shards_.size()];
    std::lock_guard<std::mutex> lock(s.mu);
    auto [it, inserted] = s.files.try_emplace(key, links - 1);
    if (inserted) return true;
    if (--it->second == 0) s.files.erase(it);
    return false;
  }

 private:
  struct Key {
    uint64_t device, fileId;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<uint64_t>{}(k.fileId * 0x9e3779b97f4a7c15ull ^ k.device);
    }
  };
  struct Shard {
    std::mutex mu;
    std::unordered_map<Key, uint64_t, KeyHash> files;
  };
  std::array<Shard, 32> shards_;
};

// What the filters ask of a file and, in directory mode, of a directory.
class ReportFilter {
 public:
  explicit ReportFilter(const WalkOptions& o)
      : minSize_(o.MinSize),
        extensions_(o.Extensions),
        after_(o.ModifiedAfter),
        before_(o.ModifiedBefore) {}

  // Whether a file counts by its name and time; its size is asked apart.
  bool fileMatches(std::string_view name, const FileTime& modTime, std::string& scratch) const {
    if (after_ && !text::before(*after_, modTime)) return false;
    if (before_ && !text::before(modTime, *before_)) return false;
    return extensions_.empty() || hasListedExtension(name, extensions_, scratch);
  }
  // Whether files are chosen by name or time at all.
  bool choosesFiles() const { return after_ || before_ || !extensions_.empty(); }
  bool sizeMatches(int64_t size) const { return !minSize_ || size >= *minSize_; }

 private:
  std::optional<int64_t> minSize_;
  std::vector<std::string> extensions_;
  std::optional<FileTime> after_, before_;
};

// a + b for sizes (never negative), held at the largest value instead of
// wrapping: sparse files can claim up to 2^63 - 1 bytes each.
int64_t addSizes(int64_t a, int64_t b) {
  int64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<int64_t>::max() : sum;
}

void addSizes(std::atomic<int64_t>& total, int64_t b) {
  int64_t seen = total.load(std::memory_order_relaxed);
  while (!total.compare_exchange_weak(seen, addSizes(seen, b), std::memory_order_relaxed)) {
  }
}

// A directory waiting to be read: its path and the length of the root that
// begins it.
struct QueuedDir {
  std::string path;
  size_t rootLen = 0;
  // With one file system: the device of the root it was reached from; a
  // root itself has none yet.
  uint64_t rootDevice = 0;
  bool haveRootDevice = false;
};

// The counters one worker gathers in one directory.
struct LocalCounts {
  int64_t dirs = 0, files = 0, bytes = 0, errors = 0, skipped = 0, matched = 0;
};

class Walker {
 public:
  Walker(const CancelToken& cancel, const WalkOptions& opts, FileSystem& fs,
         std::vector<std::string> roots, std::vector<std::string> patterns)
      : cancel_(cancel),
        opts_(opts),
        fs_(fs),
        sep_(fs.separator()),
        patterns_(std::move(patterns)),
        pending_(static_cast<int64_t>(roots.size())),
        heap_(opts.Top),
        hooks_(opts.Allocated || opts.ByExtension || opts.filtered()),
        filter_(opts) {
    PseudoMounts pseudo = fs_.pseudoMounts(roots);
    // Only mounts below a root can be met by path; with none, no directory
    // path is ever looked up.
    for (std::string& mount : pseudo.paths) {
      bool below = std::any_of(roots.begin(), roots.end(), [&](const std::string& root) {
        return mount.size() > root.size() && mount.compare(0, root.size(), root) == 0 &&
               (root.back() == sep_ || mount[root.size()] == sep_);
      });
      if (below) pseudoMounts_.insert(std::move(mount));
    }
    // Without links followed, no path leaves the roots' own file systems
    // for a pseudo one except through a mount point.
    if (opts_.FollowLinks) pseudoDevices_ = std::move(pseudo.devices);
    stack_.reserve(roots.size());
    for (std::string& root : roots) {
      const size_t len = root.size();
      stack_.push_back(QueuedDir{std::move(root), len});
    }
  }

  void run() {
    std::thread ticker;
    if (opts_.OnProgress) ticker = std::thread([this] { tick(); });

    std::vector<std::thread> workers;
    workers.reserve(static_cast<size_t>(std::min<int64_t>(opts_.Workers, 4096)));
    for (int64_t i = 0; i < opts_.Workers; ++i) {
      try {
        workers.emplace_back([this] { work(); });
      } catch (const std::system_error&) {
        break;  // the system allows no more threads: walk with those we have
      }
    }
    if (workers.empty()) work();
    for (std::thread& t : workers) t.join();

    if (ticker.joinable()) {
      {
        std::lock_guard<std::mutex> lock(tickMu_);
        stopTicker_ = true;
      }
      tickCv_.notify_all();
      ticker.join();
    }
  }

  std::vector<Result> drain() { return heap_.drain(); }

  Stats stats() const {
    return Stats{dirs_.load(), files_.load(), bytes_.load(), errors_.load(), skipped_.load()};
  }

  int64_t matched() const { return matched_.load(); }

  // The totals by extension of all workers, the `Top` largest.
  std::vector<ExtTotal> extensionTotals() const {
    ExtensionTable all;
    for (const auto& table : tables_) all.merge(*table);
    return all.top(opts_.Top);
  }

 private:
  // Per-worker state, reused for every directory the worker reads.
  struct Worker {
    std::unique_ptr<DirReader> reader;
    std::string path;     // the entry path being built
    std::string scratch;  // lower-cased names for the exclusion test
    DirIdentity id;       // of the directory being read
    // The heap's cut-off as this worker last saw it under the lock.
    int64_t cutSize = 0;
    std::string cutPath;
    bool haveCut = false;
    std::string nameScratch;                     // lower-cased names for the extension filter
    std::unique_ptr<ExtensionTable> extensions;  // with ByExtension
  };

  void work() {
    Worker w;
    w.reader = fs_.newReader();
    if (opts_.ByExtension && !opts_.DirSizes) w.extensions = std::make_unique<ExtensionTable>();
    QueuedDir dir;
    while (popDir(dir)) {
      scanDir(w, dir);
      doneDir();
    }
    if (w.extensions) {
      std::lock_guard<std::mutex> lock(mu_);
      tables_.push_back(std::move(w.extensions));
    }
  }

  void pushDir(const std::string& path, const QueuedDir& parent, uint64_t rootDevice) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stack_.push_back(QueuedDir{path, parent.rootLen, rootDevice, opts_.OneFileSystem});
      ++pending_;
    }
    workCv_.notify_one();
  }

  bool popDir(QueuedDir& out) {
    std::unique_lock<std::mutex> lock(mu_);
    workCv_.wait(lock, [this] { return !stack_.empty() || pending_ == 0; });
    if (stack_.empty()) return false;
    out = std::move(stack_.back());
    stack_.pop_back();
    return true;
  }

  void doneDir() {
    std::lock_guard<std::mutex> lock(mu_);
    if (--pending_ == 0) workCv_.notify_all();
  }

  void offer(Worker& w, const std::string& path, int64_t size, const FileTime& modTime, bool isDir,
             const FileIdentity& identity = {}) {
    std::lock_guard<std::mutex> lock(mu_);
    if (heap_.wouldKeep(size, path)) heap_.offer(Result{path, size, modTime, isDir, identity});
    if (heap_.full()) {
      const Result& cut = heap_.cutoff();
      cutoffSize_.store(cut.Size, std::memory_order_relaxed);
      w.cutSize = cut.Size;
      w.cutPath.assign(cut.Path);
      w.haveCut = true;
    }
  }

  // Whether a candidate of this size may enter the heap, as far as its size
  // tells; false is final.
  bool mayKeep(const Worker& w, int64_t size) const {
    return size >= cutoffSize_.load(std::memory_order_relaxed) && (!w.haveCut || size >= w.cutSize);
  }
  // For a candidate that passed mayKeep: whether it may enter as far as its
  // path tells; false is final, true is tested again under the lock.
  static bool aheadOfCutoff(const Worker& w, int64_t size, const std::string& path) {
    return !w.haveCut || size != w.cutSize || reportsBefore(path, w.cutPath);
  }

  // Whether a device is that of a pseudo file system not to be entered.
  bool onPseudoFs(uint64_t device) const {
    return !pseudoDevices_.empty() &&
           std::find(pseudoDevices_.begin(), pseudoDevices_.end(), device) != pseudoDevices_.end();
  }

  void scanDir(Worker& w, const QueuedDir& queued) {
    if (cancel_.cancelled()) return;
    const std::string& dir = queued.path;
    DirReader& reader = *w.reader;
    switch (reader.open(dir, queued.rootLen, opts_.FollowLinks)) {
      case OpenResult::Opened:
        break;
      case OpenResult::Link:  // turned into a link since it was listed
        skipped_.fetch_add(1, std::memory_order_relaxed);
        return;
      case OpenResult::Failed:
        errors_.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (opts_.FollowLinks || opts_.OneFileSystem) {
      if (!reader.identity(w.id)) {
        errors_.fetch_add(1, std::memory_order_relaxed);
        reader.close();
        return;
      }
      // A directory on another file system than its root's is left out.
      const bool otherFs =
          opts_.OneFileSystem && queued.haveRootDevice && w.id.device != queued.rootDevice;
      if (otherFs ||
          (opts_.FollowLinks && (onPseudoFs(w.id.device) || !visited_.insert(w.id.key)))) {
        skipped_.fetch_add(1, std::memory_order_relaxed);
        reader.close();
        return;
      }
    }
    const uint64_t rootDevice = queued.haveRootDevice ? queued.rootDevice : w.id.device;
    if (!reader.readAll()) {
      errors_.fetch_add(1, std::memory_order_relaxed);
      reader.close();
      return;
    }

    LocalCounts n;
    n.dirs = 1;
    int64_t ownSum = 0;
    bool ownMatched = false;  // with filters: a file counted in ownSum
    bool complete = false;

    // Entry paths are built in place: the directory path and a separator
    // stay, each name replaces the previous one.
    w.path.assign(dir);
    if (w.path.empty() || w.path.back() != sep_) w.path.push_back(sep_);
    const size_t prefix = w.path.size();

    ListedEntry e;
    EntryDetails d;
    for (size_t i = 0;; ++i) {
      if (!reader.next(e)) {
        complete = true;
        break;
      }
      if (i % kCancelPollEvery == 0 && cancel_.cancelled()) break;
      if (opts_.SkipHidden && e.hidden) {
        ++n.skipped;
        continue;
      }
      bool isDir;
      bool haveDetails = false;
      if (e.typedSymlink || e.link) {
        if (!opts_.FollowLinks) {
          ++n.skipped;
          continue;
        }
        if (!reader.target(d)) {
          ++n.errors;
          continue;
        }
        if (onPseudoFs(d.device)) {
          ++n.skipped;
          continue;
        }
        isDir = d.isDir;
        haveDetails = true;
      } else {
        isDir = e.markedDir;
      }

      if (isDir) {
        if (excluded(e.nameView(), patterns_, sep_, w.scratch)) {
          ++n.skipped;
          continue;
        }
        w.path.resize(prefix);
        w.path.append(e.name, e.nameLen);
        if (!pseudoMounts_.empty() && pseudoMounts_.count(w.path)) {
          ++n.skipped;
          continue;
        }
        pushDir(w.path, queued, rootDevice);
        continue;
      }

      ++n.files;
      if (!haveDetails && !reader.details(d)) continue;
      if (hooks_) {
        reportFile(w, e, d, prefix, n, ownSum, ownMatched);
        continue;
      }
      n.bytes = addSizes(n.bytes, d.size);
      if (opts_.DirSizes) {
        ownSum = addSizes(ownSum, d.size);
      } else if (mayKeep(w, d.size)) {
        w.path.resize(prefix);
        w.path.append(e.name, e.nameLen);
        if (aheadOfCutoff(w, d.size, w.path))
          offer(w, w.path, d.size, d.modTime, false, identityOf(d));
      }
    }

    dirs_.fetch_add(n.dirs, std::memory_order_relaxed);
    if (n.files) files_.fetch_add(n.files, std::memory_order_relaxed);
    if (n.bytes) addSizes(bytes_, n.bytes);
    if (n.errors) errors_.fetch_add(n.errors, std::memory_order_relaxed);
    if (n.skipped) skipped_.fetch_add(n.skipped, std::memory_order_relaxed);
    if (n.matched) matched_.fetch_add(n.matched, std::memory_order_relaxed);

    if (opts_.DirSizes && complete && !cancel_.cancelled() &&
        (!hooks_ || dirMatches(ownSum, ownMatched)) && mayKeep(w, ownSum) &&
        aheadOfCutoff(w, ownSum, dir))
      offer(w, dir, ownSum, FileTime{}, true);
    reader.close();
  }

  // The file step with the reporting options: the size that counts, one
  // count for a file with several names, the filters, and where the file
  // goes (the directory's own sum, the table of extensions or the heap).
  void reportFile(Worker& w, const ListedEntry& e, const EntryDetails& d, size_t prefix,
                  LocalCounts& n, int64_t& ownSum, bool& ownMatched) {
    int64_t size = d.size;
    if (opts_.Allocated) {
      size = d.allocated;
      if (d.links > 1 && !seen_.firstName(d.device, d.fileId, d.links)) return;
    }
    n.bytes = addSizes(n.bytes, size);
    if (!filter_.fileMatches(e.nameView(), d.modTime, w.nameScratch)) return;
    if (opts_.DirSizes) {
      ownSum = addSizes(ownSum, size);
      ownMatched = true;
      return;
    }
    if (!filter_.sizeMatches(size)) return;
    ++n.matched;
    if (w.extensions) {
      w.extensions->add(e.nameView(), size);
    } else if (mayKeep(w, size)) {
      w.path.resize(prefix);
      w.path.append(e.name, e.nameLen);
      if (aheadOfCutoff(w, size, w.path)) offer(w, w.path, size, d.modTime, false, identityOf(d));
    }
  }

  // In directory mode with the reporting options: whether a fully read
  // directory is offered. A directory none of whose files passed the name
  // and time filters is not, nor one below the minimum size; each that is
  // counts as matched.
  bool dirMatches(int64_t ownSum, bool ownMatched) {
    if (filter_.choosesFiles() && !ownMatched) return false;
    if (!filter_.sizeMatches(ownSum)) return false;
    matched_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }

  // The progress ticker: a report every period until told to stop. A slow
  // callback does not queue ticks: at most one is due when it returns.
  void tick() {
    auto next = std::chrono::steady_clock::now() + kProgressPeriod;
    std::unique_lock<std::mutex> lock(tickMu_);
    for (;;) {
      if (tickCv_.wait_until(lock, next, [this] { return stopTicker_; })) return;
      lock.unlock();
      opts_.OnProgress(stats());
      lock.lock();
      next += kProgressPeriod;
      auto now = std::chrono::steady_clock::now();
      if (next < now) next = now;
    }
  }

  const CancelToken& cancel_;
  const WalkOptions& opts_;
  FileSystem& fs_;
  const char sep_;
  const std::vector<std::string> patterns_;
  std::unordered_set<std::string> pseudoMounts_;
  std::vector<uint64_t> pseudoDevices_;

  std::mutex mu_;  // guards stack_, pending_, heap_ and tables_
  std::condition_variable workCv_;
  std::vector<QueuedDir> stack_;
  int64_t pending_;
  TopHeap heap_;
  // The heap's cut-off size once it is full; only ever grows.
  std::atomic<int64_t> cutoffSize_{std::numeric_limits<int64_t>::min()};

  std::atomic<int64_t> dirs_{0}, files_{0}, bytes_{0}, errors_{0}, skipped_{0};
  VisitedSet visited_;

  // The reporting options (see the top of the file).
  const bool hooks_;
  const ReportFilter filter_;
  SeenFiles seen_;
  std::atomic<int64_t> matched_{0};
  std::vector<std::unique_ptr<ExtensionTable>> tables_;  // of the workers that ended

  std::mutex tickMu_;
  std::condition_variable tickCv_;
  bool stopTicker_ = false;
};

}  // namespace

WalkOutcome Walk(const CancelToken& cancel, const WalkOptions& options, FileSystem& fs) {
  WalkOptions opts = options;
  opts.Top = std::max<int64_t>(opts.Top, 1);
  opts.Workers = std::max<int64_t>(opts.Workers, 1);

  WalkOutcome out;
  std::vector<std::string> patterns;
  if (Error err = compileExcludes(opts.Excludes, patterns)) {
    out.error = err;
    return out;
  }

  std::vector<std::string> roots;
  roots.reserve(opts.Roots.size());
  for (const std::string& root : opts.Roots) {
    std::string abs;
    if (Error err = fs.absolute(root, abs)) {
      out.error = Error("resolve search root: " + err.message(), err);
      return out;
    }
    bool isDir = false;
    if (Error err = fs.isDirectory(abs, isDir)) {
      out.error = Error("search root " + root + ": " + err.message(), err);
      return out;
    }
    if (!isDir) {
      out.error = Error("search root " + abs + " is not a directory");
      return out;
    }
    roots.push_back(std::move(abs));
  }
  if (roots.empty()) return out;

  Walker walker(cancel, opts, fs, std::move(roots), std::move(patterns));
  walker.run();
  out.results = walker.drain();
  out.stats = walker.stats();
  out.matched = walker.matched();
  if (opts.ByExtension && !opts.DirSizes) out.extensions = walker.extensionTotals();
  return out;
}

WalkOutcome Walk(const CancelToken& cancel, const WalkOptions& opts) {
  return Walk(cancel, opts, systemFileSystem());
}

}  // namespace sizemole
