// An in-memory file system behind the walker's seam.
#include "support/fake_fs.h"

#include <algorithm>
#include <stdexcept>

#include "platform/posix.h"

namespace sizemole::testing {

namespace {
// Expects an absolute path without a trailing slash: "/a/b" gives "/a", and "/a" gives "/" because
// its only slash is at position 0.
std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}
std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Stores the node and appends its name to the parent's children, so the order of the add calls is
// the listing order. The returned reference stays valid while more nodes are added, since std::map
// never moves its elements. Add each path once: a second add replaces the node but lists the name
// twice.
FakeFileSystem::Node& add(std::map<std::string, FakeFileSystem::Node>& nodes,
                          const std::string& path, FakeFileSystem::Node n) {
  auto parent = nodes.find(parentOf(path));
  if (parent == nodes.end()) throw std::logic_error("no parent for " + path);
  parent->second.children.push_back(nameOf(path));
  n.hidden = nameOf(path)[0] == '.';
  return nodes[path] = n;
}
}  // namespace

FakeFileSystem::FakeFileSystem() {
  Node root;
  root.kind = Kind::Dir;
  root.markedDir = true;
  nodes_["/"] = root;
}

FakeFileSystem::Node& FakeFileSystem::addDir(const std::string& path) {
  Node n;
  n.kind = Kind::Dir;
  n.markedDir = true;
  return add(nodes_, path, n);
}

FakeFileSystem::Node& FakeFileSystem::addFile(const std::string& path, int64_t size,
                                              FileTime modTime) {
  Node n;
  n.size = size;
  n.modTime = modTime;
  return add(nodes_, path, n);
}

FakeFileSystem::Node& FakeFileSystem::addLink(const std::string& path, const std::string& target) {
  Node n;
  n.kind = Kind::Link;
  n.target = target;
  n.typedSymlink = n.link = true;
  return add(nodes_, path, n);
}

// Keeps the resolved part in `done` and the remainder in `rest`. With /a/l linking to /b, the path
// /a/l/c reaches done "/a", meets the link, and starts again from "/" with rest "/b/c".
// `finalPath` is written only on success.
const FakeFileSystem::Node* FakeFileSystem::resolve(const std::string& path,
                                                    std::string* finalPath) const {
  // Follow links component by component, as the system does for a path
  // that passes through a link to a directory.
  std::string done = "/";
  std::string rest = path;
  int hops = 0;
  for (;;) {
    size_t start = rest.find_first_not_of('/');
    if (start == std::string::npos) break;
    size_t end = rest.find('/', start);
    std::string name = rest.substr(start, end == std::string::npos ? end : end - start);
    // The remainder keeps its leading slash, so a link's target can be put straight in front of
    // it.
    rest = end == std::string::npos ? "" : rest.substr(end);
    std::string next = done == "/" ? std::string() : done;
    next += '/';
    next += name;
    auto it = nodes_.find(next);
    if (it == nodes_.end()) return nullptr;
    if (it->second.kind == Kind::Link) {
      // The 41st link on one path gives up, which ends a loop that would otherwise never finish.
      if (++hops > 40) return nullptr;  // a circle of links
      rest.insert(0, it->second.target);
      done = "/";
      continue;
    }
    done = next;
  }
  if (finalPath) *finalPath = done;
  return &nodes_.at(done);
}

// A null result has two meanings, told apart by `link`: true when a component is a link, false
// when it does not exist. The last component counts too, so a path that ends in a link is refused.
const FakeFileSystem::Node* FakeFileSystem::walkBelow(const std::string& from,
                                                      const std::string& below,
                                                      std::string& finalPath, bool& link) const {
  link = false;
  finalPath = from;
  size_t start = 0;
  while (start < below.size()) {
    size_t end = below.find('/', start);
    if (end == std::string::npos) end = below.size();
    // Empty components are skipped, so `below` may start with a slash, as it does when the root is
    // "/x" and the path "/x/a".
    if (end > start) {
      if (finalPath != "/") finalPath += '/';
      finalPath.append(below, start, end - start);
      auto it = nodes_.find(finalPath);
      if (it == nodes_.end()) return nullptr;
      if (it->second.kind == Kind::Link) {
        link = true;
        return nullptr;
      }
    }
    start = end + 1;
  }
  return &nodes_.at(finalPath);
}

void FakeFileSystem::turnIntoLink(const std::string& path, const std::string& target) {
  Node& n = nodes_.at(path);
  n.kind = Kind::Link;
  n.target = target;
  n.markedDir = false;
  n.typedSymlink = n.link = true;
}

Error FakeFileSystem::absolute(const std::string& path, std::string& out) {
  out = cleanPosixPath(!path.empty() && path[0] == '/' ? path : cwd + "/" + path);
  return {};
}

// Links are followed, so a link to a directory counts as one. On an error `isDir` is left as it
// was.
Error FakeFileSystem::isDirectory(const std::string& path, bool& isDir) {
  const Node* n = resolve(path);
  if (!n) return Error("no such file or directory");
  isDir = n->kind == Kind::Dir;
  return {};
}

// Counts are kept under the path with links resolved, so ask for the directory itself and not for
// a link to it. A directory never listed gives 0.
int FakeFileSystem::listings(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  return listings_[path];
}

int FakeFileSystem::batchesRead(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  return batches_[path];
}

class FakeOpenDirectory;

// Holds a copy of the names but only pointers to the paths of the directory that filled it, so
// that directory must outlive its use. A call to next() must have returned true before details()
// or target() has an entry to work on.
class FakeDirBatch : public DirBatch {
 public:
  explicit FakeDirBatch(FakeFileSystem& fs) : fs_(fs) {}

  bool full() const override { return full_; }

  bool next(ListedEntry& e) override {
    if (idx_ >= names_.size()) return false;
    // The hook runs before the node is looked up, so a change it makes to the entry shows in what
    // the walker gets. The position counts from the start of the listing: with batches of 2, the
    // first entry of the second batch is 2 + 0.
    if (fs_.onNext) fs_.onNext(*path_, first_ + idx_);
    name_ = names_[idx_++];
    entryPath_ = *final_ == "/" ? std::string() : *final_;
    entryPath_ += '/';
    entryPath_ += name_;
    entry_ = &fs_.nodes_.at(entryPath_);
    // Points into this batch's own string, which the following next() overwrites.
    e.name = name_.c_str();
    e.nameLen = name_.size();
    e.markedDir = entry_->markedDir;
    e.typedSymlink = entry_->typedSymlink;
    e.link = entry_->link;
    e.hidden = entry_->hidden;
    return true;
  }

  bool details(EntryDetails& out) override {
    if (entry_->failDetails) return false;
    fill(*entry_, out);
    return true;
  }

  // Failure is decided by the node at the end of the links, not by the link's own failDetails.
  bool target(EntryDetails& out) override {
    const FakeFileSystem::Node* t = fs_.resolve(entryPath_);
    if (!t || t->failDetails) return false;
    fill(*t, out);
    return true;
  }

 private:
  friend class FakeOpenDirectory;

  static void fill(const FakeFileSystem::Node& n, EntryDetails& out) {
    out.isDir = n.kind == FakeFileSystem::Kind::Dir;
    out.size = n.size;
    out.modTime = n.modTime;
    out.device = n.device;
    out.allocated = n.allocated < 0 ? n.size : n.allocated;
    out.links = n.links;
    out.fileId = n.fileId;
  }

  FakeFileSystem& fs_;
  const std::string* path_ = nullptr;   // the directory as opened
  const std::string* final_ = nullptr;  // the directory it led to
  std::vector<std::string> names_;
  size_t first_ = 0;  // position of names_[0] in the listing
  size_t idx_ = 0;
  bool full_ = false;
  const FakeFileSystem::Node* entry_ = nullptr;
  std::string name_, entryPath_;
};

// One open listing whose position is shared by every caller of read(); the mutex lets several
// threads each fill their own batch without getting the same names.
class FakeOpenDirectory : public OpenDirectory {
 public:
  FakeOpenDirectory(FakeFileSystem& fs, const FakeFileSystem::Node* dir, std::string path,
                    std::string final)
      : fs_(fs), dir_(dir), path_(std::move(path)), final_(std::move(final)) {}

  bool identity(DirIdentity& id) override {
    if (dir_->failIdentity) return false;
    // Built from the resolved path, so a directory reached directly and through a link has the
    // same key.
    id.key = dir_->identity.empty() ? "id:" + final_ : dir_->identity;
    id.device = dir_->device;
    return true;
  }

  ReadResult read(DirBatch& out) override {
    auto& batch = static_cast<FakeDirBatch&>(out);
    std::lock_guard<std::mutex> lock(mu_);
    batch.path_ = &path_;
    batch.final_ = &final_;
    batch.names_.clear();
    batch.idx_ = 0;
    batch.full_ = false;
    if (done_) return ReadResult::End;
    const size_t n = dir_->children.size();
    // Five children with batchSize 2 give ends of 2, 4 and 5, and only the last batch is not full.
    const size_t end = fs_.batchSize == 0 ? n : std::min(n, pos_ + fs_.batchSize);
    // With failListAt 3 and batches of 2, the first read succeeds and the second, covering 2 and
    // 3, fails. The extra test for position 0 makes an empty directory fail too, where `end` is 0.
    // After a failure, further reads return End.
    const int64_t failAt = dir_->failList ? 0 : dir_->failListAt;
    if (failAt >= 0 && static_cast<size_t>(failAt) >= pos_ &&
        (static_cast<size_t>(failAt) < end || (pos_ == 0 && failAt == 0))) {
      done_ = true;
      return ReadResult::Failed;
    }
    // Reached only past the failure check, so a listing that fails at once is not counted, while
    // an empty directory counts as listed with no batch read.
    if (pos_ == 0 && !started_) {
      started_ = true;
      std::lock_guard<std::mutex> count(fs_.mu_);
      ++fs_.listings_[final_];
    }
    if (pos_ >= n) {
      done_ = true;
      return ReadResult::End;
    }
    batch.names_.assign(dir_->children.begin() + static_cast<std::ptrdiff_t>(pos_),
                        dir_->children.begin() + static_cast<std::ptrdiff_t>(end));
    batch.first_ = pos_;
    batch.full_ = end < n;
    pos_ = end;
    std::lock_guard<std::mutex> count(fs_.mu_);
    ++fs_.batches_[final_];
    return ReadResult::Entries;
  }

 private:
  FakeFileSystem& fs_;
  const FakeFileSystem::Node* dir_;
  const std::string path_, final_;
  std::mutex mu_;
  size_t pos_ = 0;
  bool started_ = false, done_ = false;
};

class FakeDirReader : public DirReader {
 public:
  explicit FakeDirReader(FakeFileSystem& fs) : fs_(fs) {}

  OpenResult open(const std::string& path, size_t rootLen, bool followLinks, const OpenDirectory*,
                  std::shared_ptr<OpenDirectory>& out) override {
    out.reset();
    // Runs before anything is resolved, so a hook can remove or swap the directory just ahead of
    // the open.
    if (fs_.onOpen) fs_.onOpen(path);
    // The root resolves with links followed; below it, only with followLinks.
    std::string root;
    if (!fs_.resolve(path.substr(0, rootLen), &root)) return OpenResult::Failed;
    const std::string below = path.substr(rootLen);
    bool link = false;
    std::string final;
    const FakeFileSystem::Node* dir;
    if (followLinks) {
      dir = fs_.resolve(root + "/" + below, &final);
    } else {
      dir = fs_.walkBelow(root, below, final, link);
    }
    // Must come before the null check, because walkBelow also returns null for a link.
    if (link) return OpenResult::Link;
    if (!dir || dir->kind != FakeFileSystem::Kind::Dir || dir->failOpen) return OpenResult::Failed;
    out = std::make_shared<FakeOpenDirectory>(fs_, dir, path, final);
    return OpenResult::Opened;
  }

  std::unique_ptr<DirBatch> newBatch() override { return std::make_unique<FakeDirBatch>(fs_); }

  // Nothing is loaded, as details() reads the nodes directly; only the call is counted.
  void loadDetails(DirBatch&) override { ++fs_.loadedBatches_; }

 private:
  FakeFileSystem& fs_;
};

std::unique_ptr<DirReader> FakeFileSystem::newReader() {
  return std::make_unique<FakeDirReader>(*this);
}

}  // namespace sizemole::testing
