// An in-memory file system behind the walker's seam.
#include "support/fake_fs.h"

#include <stdexcept>

#include "platform/posix.h"

namespace sizemole::testing {

namespace {
std::string parentOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}
std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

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
    rest = end == std::string::npos ? "" : rest.substr(end);
    std::string next = done == "/" ? std::string() : done;
    next += '/';
    next += name;
    auto it = nodes_.find(next);
    if (it == nodes_.end()) return nullptr;
    if (it->second.kind == Kind::Link) {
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

const FakeFileSystem::Node* FakeFileSystem::walkBelow(const std::string& from,
                                                      const std::string& below,
                                                      std::string& finalPath, bool& link) const {
  link = false;
  finalPath = from;
  size_t start = 0;
  while (start < below.size()) {
    size_t end = below.find('/', start);
    if (end == std::string::npos) end = below.size();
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

Error FakeFileSystem::isDirectory(const std::string& path, bool& isDir) {
  const Node* n = resolve(path);
  if (!n) return Error("no such file or directory");
  isDir = n->kind == Kind::Dir;
  return {};
}

int FakeFileSystem::listings(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  return listings_[path];
}

class FakeDirReader : public DirReader {
 public:
  explicit FakeDirReader(FakeFileSystem& fs) : fs_(fs) {}

  OpenResult open(const std::string& path, size_t rootLen, bool followLinks) override {
    close();
    // The root resolves with links followed; below it, only with followLinks.
    std::string root;
    if (!fs_.resolve(path.substr(0, rootLen), &root)) return OpenResult::Failed;
    const std::string below = path.substr(rootLen);
    bool link = false;
    if (followLinks) {
      dir_ = fs_.resolve(root + "/" + below, &final_);
    } else {
      dir_ = fs_.walkBelow(root, below, final_, link);
    }
    if (link) return OpenResult::Link;
    if (!dir_ || dir_->kind != FakeFileSystem::Kind::Dir || dir_->failOpen) {
      dir_ = nullptr;
      return OpenResult::Failed;
    }
    path_ = path;
    return OpenResult::Opened;
  }

  bool identity(DirIdentity& id) override {
    if (dir_->failIdentity) return false;
    id.key = dir_->identity.empty() ? "id:" + final_ : dir_->identity;
    id.device = dir_->device;
    return true;
  }

  bool readAll() override {
    if (dir_->failList) return false;
    std::lock_guard<std::mutex> lock(fs_.mu_);
    ++fs_.listings_[final_];
    return true;
  }

  bool next(ListedEntry& e) override {
    if (pos_ >= dir_->children.size()) return false;
    if (fs_.onNext) fs_.onNext(path_, pos_);
    name_ = dir_->children[pos_++];
    entryPath_ = final_ == "/" ? std::string() : final_;
    entryPath_ += '/';
    entryPath_ += name_;
    entry_ = &fs_.nodes_.at(entryPath_);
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
    out.isDir = entry_->kind == FakeFileSystem::Kind::Dir;
    out.size = entry_->size;
    out.modTime = entry_->modTime;
    out.device = entry_->device;
    out.allocated = entry_->allocated < 0 ? entry_->size : entry_->allocated;
    out.links = entry_->links;
    out.fileId = entry_->fileId;
    return true;
  }

  bool target(EntryDetails& out) override {
    const FakeFileSystem::Node* t = fs_.resolve(entryPath_);
    if (!t || t->failDetails) return false;
    out.isDir = t->kind == FakeFileSystem::Kind::Dir;
    out.size = t->size;
    out.modTime = t->modTime;
    out.device = t->device;
    out.allocated = t->allocated < 0 ? t->size : t->allocated;
    out.links = t->links;
    out.fileId = t->fileId;
    return true;
  }

  void close() override {
    dir_ = nullptr;
    pos_ = 0;
  }

 private:
  FakeFileSystem& fs_;
  const FakeFileSystem::Node* dir_ = nullptr;
  const FakeFileSystem::Node* entry_ = nullptr;
  std::string path_, final_, name_, entryPath_;
  size_t pos_ = 0;
};

std::unique_ptr<DirReader> FakeFileSystem::newReader() {
  return std::make_unique<FakeDirReader>(*this);
}

}  // namespace sizemole::testing
