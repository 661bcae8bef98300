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
// last, so each worker goes mostly depth-first and the stack stays short. It
// opens the directory and reads its listing batch by batch (one listing
// request each, some 800 entries), taking each batch's entries before it
// reads the next: it pushes the subdirectories it finds and offers files
// (or, in directory mode, the directory itself once its last batch is
// taken) to the top-N heap. So a directory of a million entries needs the
// memory of one batch, and of its subdirectories' paths on the stack. The
// pending count holds every directory from its push until the last thread
// working on it is done with it, subdirectories being pushed before that;
// so when it falls to zero nothing is queued or being read, nothing can be
// pushed again, and the thread that brought it to zero wakes all the others,
// which find nothing to do and end.
//
// A wide directory is shared: when its first batch comes back full and
// there are other workers, it goes on the shared list, and idle workers
// join in, each reading the next batch (the directory hands out one batch
// per read, in order) and taking it alongside the others. Each adds its
// counters and its part of the directory's own sum when it leaves, which is
// when the listing has ended for it; the last to leave offers the directory
// and marks it done, so the sum is complete before it is offered.
//
// Asynchronous mode. A walk of a cold disk or a network drive spends most
// of its time waiting for each call in turn. Each worker times opening a
// directory and its first request; when many take long (kSlowCalls of the
// last kCallWindow) while the machine's processors are not all busy (slow
// calls on busy processors waited for a processor, not the device), the
// walk switches to the asynchronous mode, which the file system may also
// ask for from the start or rule out (IoMode). Then pushed directories go
// to a queue of helper threads instead, at least kMinHelpers of them: a
// helper opens the directory (relative to its parent when that is still
// open), reads it batch by batch, has the reader look up the details of
// each batch's entries at once (io_uring on Linux) and takes the batch's
// entries itself, exactly as a worker takes a batch it read; a full batch
// hands the rest of the listing back to the queue first, so that another
// helper reads on. The last thread to let go of a directory
// (Listing::users) finishes it. (Handing each batch to a worker instead
// cost a wake-up and a context switch a directory, which on a cold disk,
// where the walk is bound by the processors, came to a tenth of its time.)
// `-workers` keeps its meaning for the walk that is not waiting on the
// device: that many threads read directories; while the walk waits, the
// helpers keep many more calls in flight and the workers rest. Helpers
// time their first requests too, and a run of fast ones switches the walk
// back to the synchronous mode, so a cached part of a tree is read as fast
// as ever. If no helper can be started, the walk stays synchronous.
//
// One mutex, the walker lock, guards the stack, the pending count, the heap,
// the shared list, the helpers' queue and the listings' bookkeeping; it is
// never held during input or output or while the progress callback runs.
// The counters are atomics, summed per batch by the thread that takes it
// and added once when it is done with it; byte sums stop at 2^63 - 1.
//
// The ticker thread also makes the preview: every kPreviewPeriodMs it takes
// the mutex and, when the heap's version moved since its last look, copies
// the first kPreviewResults kept results; it calls OnPreview outside the
// mutex, and only when the copy differs from the one it last handed over.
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
// 1024 entries, and helpers before each request and each batch's entries.
// Once it is set, queued directories are taken and dropped at once, the
// pending count drains to zero and the walk ends normally with what it has;
// a directory that was being read is counted but not offered.
//
// The reporting options hook in only where they are given (`hooks_`), so a
// walk without them runs the plain file step. With them, the file step
// counts a file's space on disk instead of its size (-allocated), counts a
// file with several names once, under the name met first (a sharded set of
// device and file numbers, kept only for such files and only until all
// their names were met), applies the filters and then offers the file, adds
// it to the worker's own table of totals by extension, or both
// (ExtensionTotals); the tables are merged when the walk ends. With one file
// system (-xdev), every opened directory's device is compared with that of
// the root it was reached from, which each queued directory carries; the
// readers are told (wantDevices), so that they can know a directory's device
// without a call where it was opened within one mount.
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
#include <bit>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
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
constexpr auto kPreviewPeriod = std::chrono::milliseconds(WalkOptions::kPreviewPeriodMs);
constexpr size_t kCancelPollEvery = 1024;

// The asynchronous mode. Opening a directory and its first listing request
// take longer than kSlowCall when they wait for a device or a network (a
// few microseconds when the system has them at hand); kSlowCalls such of
// the last kCallWindow directories a worker opened switch the mode on, and
// kCallWindow fast ones in a row on one helper switch it off again.
constexpr auto kSlowCall = std::chrono::microseconds(50);
constexpr int kCallWindow = 64;
constexpr int kSlowCalls = 8;
// Helpers, each with one call in flight (and many more when it looks up
// the entries of a batch at once), at least this many and at least one per
// worker.
constexpr int64_t kMinHelpers = 16;
// Threads woken for the subdirectories of one batch, at most.
constexpr size_t kMaxWakes = 64;
// Queued directories that hold their parent open to be opened relative to
// it (one name to resolve, however deep), at most; beyond that they open
// relative to what the helper opened last, or to their root.
constexpr int64_t kMaxParentHolds = 128;
// Directories helpers hold open, at most: with the parents held, the
// readers' anchors and the workers' own, well below the usual limit of
// 1,024 descriptors a process.
constexpr size_t kMaxOpenListings = 256;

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

// Whether the walk totals the bytes by extension: asked for as the report
// (not of directories) or beside it.
bool totalsExtensions(const WalkOptions& o) {
  return (o.ByExtension && !o.DirSizes) || o.ExtensionTotals;
}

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
  // In the asynchronous mode: the open directory it lies in, which it is
  // opened relative to (see kMaxParentHolds).
  std::shared_ptr<OpenDirectory> parent{};
};

// The counters one worker gathers in one directory, or one part of one.
struct LocalCounts {
  int64_t files = 0, bytes = 0, errors = 0, skipped = 0, matched = 0;
};

// What one worker gathers while it takes entries of one directory, a batch
// or several.
struct Part {
  LocalCounts n;
  int64_t ownSum = 0;
  int64_t ownDisk = 0;      // the space ownSum's files take on disk
  bool ownMatched = false;  // with filters: a file counted in ownSum
  size_t seen = 0;          // entries taken, for the cancellation poll
  bool stopped = false;     // by cancellation
};

// A directory whose listing more than one thread works on: shared by the
// workers of the synchronous mode (a wide directory), or read by helpers in
// the asynchronous mode. The fields below the handle are guarded by the
// walker lock.
struct Listing {
  QueuedDir dir;
  std::shared_ptr<OpenDirectory> handle;
  uint64_t rootDevice = 0;  // what its subdirectories carry
  // Holders: a worker reading or taking a batch, a helper reading on, a
  // batch a helper read and is still taking. The last to let go finishes
  // the directory.
  int users = 0;
  bool ended = false;     // nothing more is to be read: its end, a failure or cancellation
  bool complete = false;  // its end was reached and every entry taken
  bool failed = false;
  bool stopped = false;  // a thread stopped in it by cancellation
  bool taken = false;    // a thread took a batch of it
  int reads = 0;         // batches a helper read (one helper reads at a time)
  bool ahead = false;    // opened by a helper (counted in openListings_)
  int64_t ownSum = 0;
  int64_t ownDisk = 0;
  bool ownMatched = false;

  // Adds what one thread took of it.
  void add(const Part& part) {
    ownSum = addSizes(ownSum, part.ownSum);
    ownDisk = addSizes(ownDisk, part.ownDisk);
    ownMatched = ownMatched || part.ownMatched;
    stopped = stopped || part.stopped;
  }
};

// Work for a helper: a directory to open, or a listing to read on.
struct IoTask {
  QueuedDir dir;
  std::shared_ptr<Listing> more;
};

using Clock = std::chrono::steady_clock;

class Walker {
 public:
  Walker(const CancelToken& cancel, const WalkOptions& opts, FileSystem& fs,
         std::vector<std::string> roots, std::vector<std::string> patterns)
      : cancel_(cancel),
        opts_(opts),
        fs_(fs),
        sep_(fs.separator()),
        patterns_(std::move(patterns)),
        ioMode_(fs.ioMode()),
        pending_(static_cast<int64_t>(roots.size())),
        heap_(opts.Top),
        hooks_(opts.Allocated || opts.ByExtension || opts.ExtensionTotals || opts.filtered()),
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
    if (opts_.OnProgress || opts_.OnPreview) ticker = std::thread([this] { tick(); });
    if (ioMode_ == IoMode::Asynchronous) startAsync();
    // The processors' first sample, against which the switch compares.
    if (ioMode_ == IoMode::Adaptive) fs_.processorsBusy();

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
    // Every directory is done, so the helpers have ended or are ending; none
    // is started any more.
    for (std::thread& t : helpers_) t.join();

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
  // Per-thread state, reused for every directory the thread reads. Helpers
  // read into their spares rather than `batch`.
  struct Worker {
    std::unique_ptr<DirReader> reader;
    std::unique_ptr<DirBatch> batch;  // for the thread's own reads
    std::string path;                 // the entry path being built
    std::vector<std::string> found;   // subdirectories found in the batch, to be queued
    std::vector<std::unique_ptr<DirBatch>> spares;  // a helper's batches to read into
    std::string scratch;                            // lower-cased names for the exclusion test
    DirIdentity id;                                 // of the directory being opened
    // The heap's cut-off as this thread last saw it under the lock.
    int64_t cutSize = 0;
    std::string cutPath;
    bool haveCut = false;
    std::string nameScratch;                     // lower-cased names for the extension filter
    std::unique_ptr<ExtensionTable> extensions;  // with ByExtension or ExtensionTotals
    // Whether each of the last directories this thread opened took long,
    // most recent in the lowest bit, and how many were timed.
    uint64_t slow = 0;
    int timed = 0;
  };

  // One piece of work for a worker.
  struct Work {
    QueuedDir dir;                     // a directory to read, or
    std::shared_ptr<Listing> listing;  // a shared wide directory to help read
  };

  // A reader for one thread, told what this walk will ask of it.
  std::unique_ptr<DirReader> newReader() {
    std::unique_ptr<DirReader> reader = fs_.newReader();
    if (opts_.OneFileSystem && !opts_.FollowLinks) reader->wantDevices();
    return reader;
  }

  // A thread's reader and, where the walk totals the bytes by extension,
  // its own table of them.
  void setUp(Worker& w) {
    w.reader = newReader();
    if (totalsExtensions(opts_)) w.extensions = std::make_unique<ExtensionTable>();
  }

  // Hands a thread's table of extensions to the walk, which merges them all
  // at the end.
  void handOver(Worker& w) {
    if (!w.extensions) return;
    std::lock_guard<std::mutex> lock(mu_);
    tables_.push_back(std::move(w.extensions));
  }

  void work() {
    Worker w;
    setUp(w);
    w.batch = w.reader->newBatch();
    Work item;
    while (popWork(item)) {
      if (item.listing) {
        helpRead(w, std::move(item.listing));
      } else {
        scanDir(w, item.dir);
      }
    }
    handOver(w);
  }

  // Queues the subdirectories a worker found in one batch of `from`'s
  // listing (`parent`, the open directory), in listing order, and wakes
  // as many waiting threads.
  void pushDirs(Worker& w, const QueuedDir& from, uint64_t rootDevice,
                const std::shared_ptr<OpenDirectory>& parent) {
    const size_t count = w.found.size();
    bool async;
    {
      std::lock_guard<std::mutex> lock(mu_);
      pending_ += static_cast<int64_t>(count);
      async = async_.load(std::memory_order_relaxed);
      for (std::string& path : w.found) {
        QueuedDir q{std::move(path), from.rootLen, rootDevice, opts_.OneFileSystem};
        if (!async) {
          stack_.push_back(std::move(q));
          continue;
        }
        if (parentHolds_.load(std::memory_order_relaxed) < kMaxParentHolds) {
          q.parent = parent;
          parentHolds_.fetch_add(1, std::memory_order_relaxed);
        }
        ioQueue_.push_back(IoTask{std::move(q), nullptr});
      }
    }
    w.found.clear();
    // One waiter per directory: waking all of them for a few would have most
    // go back to sleep.
    std::condition_variable& cv = async ? ioCv_ : workCv_;
    for (size_t i = 0; i < count && i < kMaxWakes; ++i) cv.notify_one();
  }

  // Takes the next piece of work: a wide directory others read, or a
  // directory to read (the one pushed last). False when the walk is over.
  bool popWork(Work& out) {
    std::unique_lock<std::mutex> lock(mu_);
    workCv_.wait(lock, [this] { return !shared_.empty() || !stack_.empty() || pending_ == 0; });
    out.listing.reset();
    if (!shared_.empty()) {
      out.listing = shared_.back();
      ++out.listing->users;
      return true;
    }
    if (stack_.empty()) return false;
    out.dir = std::move(stack_.back());
    stack_.pop_back();
    return true;
  }

  // Marks one directory done; the last wakes everyone waiting.
  void doneDir() {
    std::lock_guard<std::mutex> lock(mu_);
    if (--pending_ == 0) {
      workCv_.notify_all();
      ioCv_.notify_all();
    }
  }

  void offer(Worker& w, const std::string& path, int64_t size, const FileTime& modTime, bool isDir,
             int64_t diskSize, const FileIdentity& identity = {}) {
    std::lock_guard<std::mutex> lock(mu_);
    if (heap_.wouldKeep(size, path))
      heap_.offer(Result{path, size, modTime, isDir, diskSize, identity});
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

  // Opens a queued directory and applies the tests on an open directory
  // (visited, one file system, kernel file systems), counting what they
  // leave out. Returns null when the directory is not to be read, and sets
  // rootDevice to what its subdirectories carry.
  std::shared_ptr<OpenDirectory> openDir(Worker& w, QueuedDir& queued, uint64_t& rootDevice) {
    std::shared_ptr<OpenDirectory> dir;
    const OpenResult opened =
        w.reader->open(queued.path, queued.rootLen, opts_.FollowLinks, queued.parent.get(), dir);
    if (queued.parent) {
      queued.parent.reset();
      parentHolds_.fetch_sub(1, std::memory_order_relaxed);
    }
    switch (opened) {
      case OpenResult::Opened:
        break;
      case OpenResult::Link:  // turned into a link since it was listed
        skipped_.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
      case OpenResult::Failed:
        errors_.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    uint64_t device = 0;
    if (opts_.FollowLinks || opts_.OneFileSystem) {
      // With links followed the whole identity; for one file system the
      // device, which the reader may know without a call.
      if (opts_.FollowLinks ? !dir->identity(w.id) : !dir->device(w.id.device)) {
        errors_.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
      }
      device = w.id.device;
      // A directory on another file system than its root's is left out.
      const bool otherFs =
          opts_.OneFileSystem && queued.haveRootDevice && device != queued.rootDevice;
      if (otherFs || (opts_.FollowLinks && (onPseudoFs(device) || !visited_.insert(w.id.key)))) {
        skipped_.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
      }
    }
    rootDevice = queued.haveRootDevice ? queued.rootDevice : device;
    return dir;
  }

  // Reads a directory on this worker, batch by batch. A wide one (a full
  // batch after the first, which is small) is shared with idle workers: they
  // read and take further batches alongside, and the last to leave finishes
  // it.
  void scanDir(Worker& w, QueuedDir& queued) {
    if (cancel_.cancelled()) {
      doneDir();
      return;
    }
    const bool timed = ioMode_ == IoMode::Adaptive && !async_.load(std::memory_order_relaxed);
    const Clock::time_point start = timed ? Clock::now() : Clock::time_point{};
    uint64_t rootDevice = 0;
    std::shared_ptr<OpenDirectory> dir = openDir(w, queued, rootDevice);
    if (!dir) {
      doneDir();
      return;
    }
    ReadResult r = dir->read(*w.batch);
    if (timed) noteCall(w, Clock::now() - start, false);
    if (r == ReadResult::Failed) {
      errors_.fetch_add(1, std::memory_order_relaxed);
      doneDir();
      return;
    }
    Part part;
    std::shared_ptr<Listing> shared;
    for (bool first = true; r == ReadResult::Entries; first = false) {
      if (!first && !shared && w.batch->full() && opts_.Workers > 1)
        shared = share(queued, dir, rootDevice);
      if (!takeBatch(w, *w.batch, queued, rootDevice, dir, part)) break;
      r = dir->read(*w.batch);
    }
    if (shared) {
      leave(w, shared, part, r);
      return;
    }
    addCounts(part.n);
    // A listing that failed after its first batch counts as an error, with
    // the entries taken before.
    if (r == ReadResult::Failed) {
      errors_.fetch_add(1, std::memory_order_relaxed);
    } else {
      dirs_.fetch_add(1, std::memory_order_relaxed);
    }
    finishDir(w, queued.path, part.ownSum, part.ownDisk, part.ownMatched,
              r == ReadResult::End && !part.stopped);
  }

  // Puts a wide directory this worker reads on the shared list.
  std::shared_ptr<Listing> share(const QueuedDir& queued, std::shared_ptr<OpenDirectory> dir,
                                 uint64_t rootDevice) {
    auto l = std::make_shared<Listing>();
    l->dir.path = queued.path;
    l->dir.rootLen = queued.rootLen;
    l->dir.rootDevice = queued.rootDevice;
    l->dir.haveRootDevice = queued.haveRootDevice;
    l->handle = std::move(dir);
    l->rootDevice = rootDevice;
    l->users = 1;
    l->taken = true;
    {
      std::lock_guard<std::mutex> lock(mu_);
      shared_.push_back(l);
    }
    workCv_.notify_one();
    return l;
  }

  // Reads and takes batches of a wide directory another worker shared.
  void helpRead(Worker& w, std::shared_ptr<Listing> l) {
    Part part;
    ReadResult r;
    for (;;) {
      if (cancel_.cancelled()) {
        part.stopped = true;
        r = ReadResult::Entries;
        break;
      }
      r = l->handle->read(*w.batch);
      if (r != ReadResult::Entries) break;
      if (!takeBatch(w, *w.batch, l->dir, l->rootDevice, l->handle, part)) break;
    }
    leave(w, l, part, r);
  }

  // A worker leaves a shared directory after reading `last`; the last to
  // leave finishes it.
  void leave(Worker& w, const std::shared_ptr<Listing>& l, const Part& part, ReadResult last) {
    addCounts(part.n);
    bool finish;
    {
      std::lock_guard<std::mutex> lock(mu_);
      l->add(part);
      if (last == ReadResult::Failed) l->failed = true;
      if (last == ReadResult::End && !part.stopped) l->complete = true;
      if (!l->ended) {
        l->ended = true;
        shared_.erase(std::find(shared_.begin(), shared_.end(), l));
      }
      finish = --l->users == 0;
    }
    if (finish) finishListing(w, *l);
  }

  // Finishes a directory whose listing several threads worked on.
  void finishListing(Worker& w, Listing& l) {
    if (l.ahead) {
      l.handle.reset();
      closedAhead();
    }
    const bool cancelled = cancel_.cancelled();
    // A directory none of whose batches a worker took before cancellation
    // was dropped, as one taken off the stack after it would be; an empty
    // one counts like any other.
    const bool counted = !l.failed && (l.taken || !cancelled);
    if (counted) dirs_.fetch_add(1, std::memory_order_relaxed);
    if (l.failed) errors_.fetch_add(1, std::memory_order_relaxed);
    finishDir(w, l.dir.path, l.ownSum, l.ownDisk, l.ownMatched,
              counted && l.complete && !l.stopped);
  }

  // Adds the counters of the entries one worker took.
  void addCounts(const LocalCounts& n) {
    if (n.files) files_.fetch_add(n.files, std::memory_order_relaxed);
    if (n.bytes) addSizes(bytes_, n.bytes);
    if (n.errors) errors_.fetch_add(n.errors, std::memory_order_relaxed);
    if (n.skipped) skipped_.fetch_add(n.skipped, std::memory_order_relaxed);
    if (n.matched) matched_.fetch_add(n.matched, std::memory_order_relaxed);
  }

  // The end of a directory: in directory mode it is offered when its whole
  // listing was taken and the walk goes on. Then it is done.
  void finishDir(Worker& w, const std::string& dir, int64_t ownSum, int64_t ownDisk,
                 bool ownMatched, bool complete) {
    if (opts_.DirSizes && complete && !cancel_.cancelled() &&
        (!hooks_ || dirMatches(ownSum, ownMatched)) && mayKeep(w, ownSum) &&
        aheadOfCutoff(w, ownSum, dir))
      offer(w, dir, ownSum, FileTime{}, true, ownDisk);
    doneDir();
  }

  // Takes the entries of one batch of `dir`'s listing: the tests of each
  // entry, subdirectories pushed, files counted and offered. False when
  // cancellation stopped it.
  bool takeBatch(Worker& w, DirBatch& batch, const QueuedDir& dir, uint64_t rootDevice,
                 const std::shared_ptr<OpenDirectory>& handle, Part& part) {
    LocalCounts& n = part.n;
    // Entry paths are built in place: the directory path and a separator
    // stay, each name replaces the previous one.
    w.path.assign(dir.path);
    if (w.path.empty() || w.path.back() != sep_) w.path.push_back(sep_);
    const size_t prefix = w.path.size();

    ListedEntry e;
    EntryDetails d;
    for (;;) {
      if (!batch.next(e)) break;
      if (part.seen++ % kCancelPollEvery == 0 && cancel_.cancelled()) {
        part.stopped = true;
        break;
      }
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
        if (!batch.target(d)) {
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
        w.found.push_back(w.path);
        continue;
      }

      ++n.files;
      if (!haveDetails && !batch.details(d)) continue;
      if (hooks_) {
        reportFile(w, e, d, prefix, n, part.ownSum, part.ownDisk, part.ownMatched);
        continue;
      }
      n.bytes = addSizes(n.bytes, d.size);
      if (opts_.DirSizes) {
        part.ownSum = addSizes(part.ownSum, d.size);
        part.ownDisk = addSizes(part.ownDisk, d.allocated);
      } else if (mayKeep(w, d.size)) {
        w.path.resize(prefix);
        w.path.append(e.name, e.nameLen);
        if (aheadOfCutoff(w, d.size, w.path))
          offer(w, w.path, d.size, d.modTime, false, d.allocated, identityOf(d));
      }
    }
    if (!w.found.empty()) pushDirs(w, dir, rootDevice, handle);
    return !part.stopped;
  }

  // The file step with the reporting options: the size that counts, one
  // count for a file with several names, the filters, and where the file
  // goes (the directory's own sum, the table of extensions, the heap).
  void reportFile(Worker& w, const ListedEntry& e, const EntryDetails& d, size_t prefix,
                  LocalCounts& n, int64_t& ownSum, int64_t& ownDisk, bool& ownMatched) {
    int64_t size = d.size;
    if (opts_.Allocated) {
      size = d.allocated;
      if (d.links > 1 && !seen_.firstName(d.device, d.fileId, d.links)) return;
    }
    n.bytes = addSizes(n.bytes, size);
    if (!filter_.fileMatches(e.nameView(), d.modTime, w.nameScratch)) return;
    if (opts_.DirSizes) {
      ownSum = addSizes(ownSum, size);
      ownDisk = addSizes(ownDisk, d.allocated);
      ownMatched = true;
      if (w.extensions) w.extensions->add(e.nameView(), size);
      return;
    }
    if (!filter_.sizeMatches(size)) return;
    ++n.matched;
    if (w.extensions) {
      w.extensions->add(e.nameView(), size);
      if (opts_.ByExtension) return;
    }
    if (mayKeep(w, size)) {
      w.path.resize(prefix);
      w.path.append(e.name, e.nameLen);
      if (aheadOfCutoff(w, size, w.path))
        offer(w, w.path, size, d.modTime, false, d.allocated, identityOf(d));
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

  // --- The asynchronous mode (see the top of the file) ---

  // Records how long opening a directory and its first request took, on a
  // worker (the synchronous mode: kSlowCalls slow ones among the last
  // kCallWindow switch it on) or on a helper (kCallWindow fast ones in a row
  // switch it off again, in the adaptive mode).
  void noteCall(Worker& w, Clock::duration took, bool helper) {
    w.slow = (w.slow << 1) | (took > kSlowCall ? 1 : 0);
    if (w.timed < kCallWindow) ++w.timed;
    if (!helper && std::popcount(w.slow) >= kSlowCalls) {
      w.slow = 0;
      w.timed = 0;
      // Slow calls on processors busy with other work were waiting for a
      // processor, not the device: the walk stays as it is.
      if (!fs_.processorsBusy()) startAsync();
    } else if (helper && ioMode_ == IoMode::Adaptive && w.timed == kCallWindow && w.slow == 0) {
      w.timed = 0;
      stopAsync();
    }
  }

  // Hands the directories still to be read to helpers, starting them the
  // first time. If not a single helper can be started, the walk stays
  // synchronous.
  void startAsync() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (async_ || noHelpers_) return;
      async_ = true;
      for (QueuedDir& q : stack_) ioQueue_.push_back(IoTask{std::move(q), nullptr});
      stack_.clear();
    }
    ioCv_.notify_all();
    std::lock_guard<std::mutex> start(helpersMu_);
    if (!helpers_.empty()) return;
    const int64_t count = std::min<int64_t>(std::max<int64_t>(kMinHelpers, opts_.Workers), 4096);
    for (int64_t i = 0; i < count; ++i) {
      try {
        helpers_.emplace_back([this] { ioWork(); });
      } catch (const std::system_error&) {
        break;
      }
    }
    if (helpers_.empty()) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        noHelpers_ = true;
      }
      stopAsync();
    }
  }

  // Back to the workers reading for themselves: the directories not yet
  // taken by a helper go back on the stack.
  void stopAsync() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!async_) return;
      async_ = false;
      std::vector<IoTask> keep;
      for (IoTask& t : ioQueue_) {
        if (t.more) {
          keep.push_back(std::move(t));
          continue;
        }
        if (t.dir.parent) {
          t.dir.parent.reset();
          parentHolds_.fetch_sub(1, std::memory_order_relaxed);
        }
        stack_.push_back(std::move(t.dir));
      }
      ioQueue_ = std::move(keep);
    }
    workCv_.notify_all();
  }

  // A helper: opens queued directories, reads their listings with the
  // details of their entries, and takes the entries.
  void ioWork() {
    Worker w;
    setUp(w);
    IoTask task;
    while (popIo(task)) {
      if (task.more) {
        readAhead(w, std::move(task.more), Clock::time_point{});
      } else {
        openAhead(w, task.dir);
      }
    }
    handOver(w);
  }

  // Takes the next task for a helper, the one queued last. False when the
  // walk is over.
  // With kMaxOpenListings directories open, only a listing to read on may
  // be taken, from wherever it lies in the queue.
  bool popIo(IoTask& out) {
    std::unique_lock<std::mutex> lock(mu_);
    auto more = ioQueue_.end();
    ioCv_.wait(lock, [&] {
      if (pending_ == 0) return true;
      if (ioQueue_.empty()) return false;
      more = ioQueue_.end() - 1;
      if (more->more || openListings_ < kMaxOpenListings) return true;
      while (more != ioQueue_.begin() && !(--more)->more) {
      }
      return more->more != nullptr;
    });
    if (pending_ == 0) return false;
    out = std::move(*more);
    ioQueue_.erase(more);
    if (!out.more) ++openListings_;
    return true;
  }

  // Gives back the place of a directory a helper opened (or failed to).
  void closedAhead() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      --openListings_;
    }
    ioCv_.notify_one();
  }

  void openAhead(Worker& w, QueuedDir& queued) {
    if (cancel_.cancelled()) {
      // Dropped: the place popIo counted for it and the parent it held go
      // back, or the helpers would run out of places with directories left.
      if (queued.parent) {
        queued.parent.reset();
        parentHolds_.fetch_sub(1, std::memory_order_relaxed);
      }
      closedAhead();
      doneDir();
      return;
    }
    const Clock::time_point start = Clock::now();
    uint64_t rootDevice = 0;
    std::shared_ptr<OpenDirectory> dir = openDir(w, queued, rootDevice);
    if (!dir) {
      closedAhead();
      doneDir();
      return;
    }
    auto l = std::make_shared<Listing>();
    l->dir = std::move(queued);
    l->handle = std::move(dir);
    l->rootDevice = rootDevice;
    l->users = 1;
    l->ahead = true;
    readAhead(w, std::move(l), start);
  }

  // Reads on in a listing this helper holds and takes each batch's entries.
  // A full batch after the first (a wide directory) hands the rest of the
  // listing to the next helper, so that one reads on while this one looks
  // up details and takes entries. A batch that is not full is most likely
  // the last: the helper reads on first, so that the directory is finished
  // with its last batch.
  void readAhead(Worker& w, std::shared_ptr<Listing> l, Clock::time_point opened) {
    std::unique_ptr<DirBatch> held;
    for (;;) {
      std::unique_ptr<DirBatch> batch = spareBatch(w);
      const ReadResult r = cancel_.cancelled() ? ReadResult::End : l->handle->read(*batch);
      if (opened != Clock::time_point{}) {
        noteCall(w, Clock::now() - opened, true);
        opened = Clock::time_point{};
      }
      bool full = false;
      if (r == ReadResult::Entries) {
        w.reader->loadDetails(*batch);
        full = batch->full();
        if (!full && !held) {
          held = std::move(batch);
          continue;
        }
      }
      const bool handOver = full && ++l->reads > 1;
      bool finish = false;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (held) ++l->users;
        if (r == ReadResult::Entries) {
          ++l->users;
        } else {
          if (r == ReadResult::Failed) l->failed = true;
          if (r == ReadResult::End && !cancel_.cancelled()) l->complete = true;
          l->ended = true;
          finish = --l->users == 0;
        }
        if (handOver) ioQueue_.push_back(IoTask{QueuedDir{}, l});
      }
      if (handOver) ioCv_.notify_one();
      if (held) {
        takeListed(w, *l, *held);
        w.spares.push_back(std::move(held));
      }
      if (r == ReadResult::Entries) takeListed(w, *l, *batch);
      w.spares.push_back(std::move(batch));
      if (handOver) return;
      if (r != ReadResult::Entries) {
        if (finish) finishListing(w, *l);
        return;
      }
    }
  }

  // A helper takes the entries of a batch of l it read (dropped after
  // cancellation) and lets go of l.
  void takeListed(Worker& w, Listing& l, DirBatch& batch) {
    Part part;
    const bool take = !cancel_.cancelled();
    if (take) takeBatch(w, batch, l.dir, l.rootDevice, l.handle, part);
    addCounts(part.n);
    bool finish;
    {
      std::lock_guard<std::mutex> lock(mu_);
      l.add(part);
      l.stopped = l.stopped || !take;
      l.taken = l.taken || take;
      finish = --l.users == 0;
    }
    if (finish) finishListing(w, l);
  }

  // A batch for a helper to read into: one of its own, else a new one.
  std::unique_ptr<DirBatch> spareBatch(Worker& w) {
    if (w.spares.empty()) return w.reader->newBatch();
    std::unique_ptr<DirBatch> b = std::move(w.spares.back());
    w.spares.pop_back();
    return b;
  }

  // The progress ticker: a report every period until told to stop, and a
  // preview every kPreviewPeriodMs. A slow callback does not queue ticks: at
  // most one is due when it returns.
  void tick() {
    auto next = std::chrono::steady_clock::now() + kProgressPeriod;
    auto nextPreview = std::chrono::steady_clock::now() + kPreviewPeriod;
    std::vector<Result> shown, top;  // the last preview handed over, a new one
    std::unique_lock<std::mutex> lock(tickMu_);
    for (;;) {
      if (tickCv_.wait_until(lock, next, [this] { return stopTicker_; })) return;
      lock.unlock();
      if (opts_.OnProgress) opts_.OnProgress(stats());
      // The period counts from the last preview handed over, so a change
      // after a quiet spell shows at the next tick.
      if (opts_.OnPreview && std::chrono::steady_clock::now() >= nextPreview &&
          copyTopIfChanged(top) && !samePreview(top, shown)) {
        shown = top;
        nextPreview = std::chrono::steady_clock::now() + kPreviewPeriod;
        opts_.OnPreview(std::move(top));
      }
      lock.lock();
      next += kProgressPeriod;
      auto now = std::chrono::steady_clock::now();
      if (next < now) next = now;
    }
  }

  // Copies the first results of the heap into `out` when the heap changed
  // since the last copy.
  bool copyTopIfChanged(std::vector<Result>& out) {
    std::lock_guard<std::mutex> lock(mu_);
    if (heap_.version() == previewVersion_) return false;
    previewVersion_ = heap_.version();
    heap_.copyFirst(WalkOptions::kPreviewResults, out);
    return true;
  }

  static bool samePreview(const std::vector<Result>& a, const std::vector<Result>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Result& x, const Result& y) {
      return x.Size == y.Size && x.IsDir == y.IsDir && x.ModTime == y.ModTime && x.Path == y.Path;
    });
  }

  const CancelToken& cancel_;
  const WalkOptions& opts_;
  FileSystem& fs_;
  const char sep_;
  const std::vector<std::string> patterns_;
  std::unordered_set<std::string> pseudoMounts_;
  std::vector<uint64_t> pseudoDevices_;
  const IoMode ioMode_;

  // Guards stack_, pending_, heap_, tables_, shared_ and, for the
  // asynchronous mode, the queues and listings below.
  std::mutex mu_;
  std::condition_variable workCv_;  // workers wait here for work
  std::vector<QueuedDir> stack_;
  int64_t pending_;
  TopHeap heap_;
  uint64_t previewVersion_ = 0;  // the heap's version at the last preview copy
  // The heap's cut-off size once it is full; only ever grows.
  std::atomic<int64_t> cutoffSize_{std::numeric_limits<int64_t>::min()};
  std::vector<std::shared_ptr<Listing>> shared_;  // wide directories open for more readers

  std::atomic<int64_t> dirs_{0}, files_{0}, bytes_{0}, errors_{0}, skipped_{0};
  VisitedSet visited_;

  // The asynchronous mode.
  std::atomic<bool> async_{false};  // written under mu_
  bool noHelpers_ = false;          // none could be started
  std::condition_variable ioCv_;    // helpers wait here for work
  std::vector<IoTask> ioQueue_;
  size_t openListings_ = 0;  // directories helpers opened (or are opening) and have not finished
  std::atomic<int64_t> parentHolds_{0};  // queued directories holding their parent open
  std::mutex helpersMu_;                 // guards helpers_ while they are started
  std::vector<std::thread> helpers_;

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
  if (totalsExtensions(opts)) out.extensions = walker.extensionTotals();
  return out;
}

WalkOutcome Walk(const CancelToken& cancel, const WalkOptions& opts) {
  return Walk(cancel, opts, systemFileSystem());
}

}  // namespace sizemole
