// An in-memory file system behind the walker's seam, for the cases a real
// tree cannot show: listings that fail, identities that cannot be read,
// directories that vanish after they were queued, Windows-style attributes.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace sizemole::testing {

class FakeFileSystem : public FileSystem {
 public:
  enum class Kind { Dir, File, Link };
  struct Node {
    Kind kind = Kind::File;
    int64_t size = 0;
    FileTime modTime;
    std::string target;  // links: absolute path of the target
    // What the listing says, as a Windows listing would set it from the
    // attributes and reparse tag. Filled from `kind` unless overridden.
    bool markedDir = false, typedSymlink = false, link = false, hidden = false;
    bool failOpen = false, failIdentity = false, failList = false, failDetails = false;
    // Directories: the listing fails at the request that would return the
    // entry at this position (-1: never; 0 is failList).
    int64_t failListAt = -1;
    std::string identity;  // empty: derived from the path
    uint64_t device = 0;   // of the identity and of the details
    // Details of files: the space on disk (-1: the listed size), the number
    // of names and the file's number on its device.
    int64_t allocated = -1;
    uint64_t links = 1;
    uint64_t fileId = 0;
    std::vector<std::string> children;  // directories: names in listing order
  };

  FakeFileSystem();  // holds the root directory "/"
  char separator() const override { return '/'; }
  Error absolute(const std::string& path, std::string& out) override;
  Error isDirectory(const std::string& path, bool& isDir) override;
  std::unique_ptr<DirReader> newReader() override;
  IoMode ioMode() const override { return io; }

  // How walks on it issue their calls; the fake's calls are memory lookups,
  // so by default one by one.
  IoMode io = IoMode::Synchronous;
  // Entries per listing request; 0 for the whole listing in one.
  size_t batchSize = 0;

  // Adds a node; parent directories must exist. Returns it for tweaking.
  Node& addDir(const std::string& path);
  Node& addFile(const std::string& path, int64_t size, FileTime modTime = {});
  Node& addLink(const std::string& path, const std::string& target);
  Node& node(const std::string& path) { return nodes_.at(path); }

  // Called with the directory path and the entry's position in its listing
  // each time a batch moves to an entry (before the walker sees it).
  std::function<void(const std::string&, size_t)> onNext;
  // Called with the path of each directory about to be opened.
  std::function<void(const std::string&)> onOpen;
  // Makes the node at `path` a link to `target`, as if it had been swapped
  // for one; what lay below it stays, out of reach through the path.
  void turnIntoLink(const std::string& path, const std::string& target);
  // How often each directory was listed, and how many batches of entries
  // were read of it in all.
  int listings(const std::string& path);
  int batchesRead(const std::string& path);
  // How many batches were looked up ahead (DirReader::loadDetails), which
  // only the threads of the asynchronous mode do.
  int loadedBatches() const { return loadedBatches_.load(); }
  std::string cwd = "/work";

 private:
  friend class FakeDirReader;
  friend class FakeOpenDirectory;
  friend class FakeDirBatch;
  // The node a path leads to with every link followed; null if none.
  const Node* resolve(const std::string& path, std::string* finalPath = nullptr) const;
  // The node `below` (relative, "/"-separated) leads to from the directory
  // `from` without following any link; null if none, and `link` set when a
  // link stood in the way.
  const Node* walkBelow(const std::string& from, const std::string& below, std::string& finalPath,
                        bool& link) const;
  std::map<std::string, Node> nodes_;
  std::mutex mu_;
  std::map<std::string, int> listings_, batches_;
  std::atomic<int> loadedBatches_{0};
};

}  // namespace sizemole::testing
