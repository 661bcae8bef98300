// The file-system seam on Windows: directory handles listed in large
// requests, one batch each, whose records carry every detail the walker needs.
#include <winternl.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/fs.h"
#include "platform/win32.h"
#include "platform/windows_entry.h"

namespace sizemole {
namespace {

using win::Handle;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// One listing request, one batch; also the most a network share returns at
// once.
constexpr size_t kListRequest = 64 * 1024;

// The listing: NtQueryDirectoryFile with FileIdFullDirectoryInformation,
// bound once from ntdll. Its records are FileFullDirectoryInfo's with each
// file's id added, at the same cost; GetFileInformationByHandleEx has no
// such class before Windows 8 (FileIdExtdDirectoryInfo), and its
// FileIdBothDirectoryInfo would look up every 8.3 name.
using QueryDirectoryFn = NTSTATUS(NTAPI*)(HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, PIO_STATUS_BLOCK,
                                          PVOID, ULONG, FILE_INFORMATION_CLASS, BOOLEAN,
                                          PUNICODE_STRING, BOOLEAN);
constexpr auto kIdFullDirectoryInformation = static_cast<FILE_INFORMATION_CLASS>(38);
constexpr auto kNoMoreFiles = static_cast<NTSTATUS>(0x80000006);  // STATUS_NO_MORE_FILES

QueryDirectoryFn queryDirectory() {
  static const QueryDirectoryFn fn = reinterpret_cast<QueryDirectoryFn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryDirectoryFile")));
  return fn;
}

// Opens a path for reading its attributes; every link on the way and at the
// end is followed. A directory needs backup semantics to be opened at all.
HANDLE openFollowing(const std::string& path) {
  return ::CreateFileW(win::systemPath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

EntryDetails detailsOf(const BY_HANDLE_FILE_INFORMATION& info) {
  EntryDetails d;
  d.device = info.dwVolumeSerialNumber;
  d.links = info.nNumberOfLinks > 0 ? info.nNumberOfLinks : 1;
  d.fileId = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  d.isDir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  d.size = static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  if (d.size < 0) d.size = 0;
  d.modTime = win::fileTimeFromTicks(static_cast<int64_t>(
      (uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime));
  return d;
}

class WindowsOpenDirectory;

// The records of one listing request, with every detail the walker needs.
class WindowsDirBatch final : public DirBatch {
 public:
  // operator new[] aligns the buffer for the records.
  WindowsDirBatch() : buf_(std::make_unique_for_overwrite<char[]>(kListRequest)) {}

  bool full() const override { return full_; }

  bool next(ListedEntry& entry) override {
    while (next_ != kNone) {
      const FILE_ID_FULL_DIR_INFORMATION* e = record(next_);
      next_ = e->NextEntryOffset != 0 ? next_ + e->NextEntryOffset : kNone;
      const size_t len = e->FileNameLength / sizeof(WCHAR);
      const WCHAR* name = e->FileName;
      if (name[0] == L'.' && (len == 1 || (len == 2 && name[1] == L'.'))) continue;
      cur_ = e;
      win::utf16ToUtf8(reinterpret_cast<const char16_t*>(name), len, name_);
      const uint32_t attrs = e->FileAttributes;
      // For a reparse point the listing reports the tag where it otherwise
      // reports the size of the extended attributes.
      const uint32_t tag = e->EaSize;
      entry.name = name_.c_str();
      entry.nameLen = name_.size();
      entry.markedDir = win::markedAsDirectory(attrs, tag);
      entry.typedSymlink = win::typedAsSymlink(attrs, tag);
      entry.link = win::isLink(attrs, tag);
      entry.hidden = win::isHidden(attrs);
      return true;
    }
    return false;
  }

  // The listing does not tell how many names a file has: one (a per-file
  // query would cost an open of every file), so each name of a file with
  // several counts. The volume is the directory's (volume()).
  bool details(EntryDetails& out) override;
  bool target(EntryDetails& out) override;

 private:
  friend class WindowsOpenDirectory;
  static constexpr size_t kNone = ~size_t{0};

  const FILE_ID_FULL_DIR_INFORMATION* record(size_t at) const {
    return reinterpret_cast<const FILE_ID_FULL_DIR_INFORMATION*>(buf_.get() + at);
  }

  std::unique_ptr<char[]> buf_;
  const WindowsOpenDirectory* dir_ = nullptr;
  size_t next_ = kNone;
  bool full_ = false;
  const FILE_ID_FULL_DIR_INFORMATION* cur_ = nullptr;
  std::string name_;       // the current entry's name, UTF-8
  std::string entryPath_;  // scratch for the current entry's path
};

class WindowsOpenDirectory final : public OpenDirectory {
 public:
  // `rootVolume`: the volume serial number of the search root it lies under.
  WindowsOpenDirectory(HANDLE dir, std::string path, uint64_t rootVolume)
      : dir_(dir), path_(std::move(path)), volume_(rootVolume) {}

  const std::string& path() const { return path_; }

  // The volume serial number of the directory: from its identity when the
  // walker read it; else that of its search root. Without links followed a
  // walk never leaves its root's volume: a volume mounted in a folder is a
  // link (a junction) and is not entered.
  uint64_t volume() const { return volume_.load(std::memory_order_relaxed); }

  bool identity(DirIdentity& id) override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(dir_.get(), &info)) return false;
    id.key = win::directoryKey(info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
    id.device = info.dwVolumeSerialNumber;
    volume_.store(info.dwVolumeSerialNumber, std::memory_order_relaxed);
    return true;
  }

  // One request: as many records as fit in the batch's buffer.
  ReadResult read(DirBatch& out) override {
    auto& batch = static_cast<WindowsDirBatch&>(out);
    std::lock_guard<std::mutex> lock(mu_);
    batch.dir_ = this;
    batch.next_ = WindowsDirBatch::kNone;
    batch.full_ = false;
    batch.cur_ = nullptr;
    if (ended_) return ReadResult::End;
    IO_STATUS_BLOCK io{};
    const QueryDirectoryFn query = queryDirectory();
    const NTSTATUS status = query ? query(dir_.get(), nullptr, nullptr, nullptr, &io,
                                          batch.buf_.get(), static_cast<ULONG>(kListRequest),
                                          kIdFullDirectoryInformation, FALSE, nullptr, FALSE)
                                  : kNoMoreFiles;
    if (status < 0 || io.Information == 0) {
      ended_ = true;
      return status == kNoMoreFiles && query ? ReadResult::End : ReadResult::Failed;
    }
    // The call does not say how much it wrote: the record without a
    // successor ends the batch.
    size_t at = 0;
    for (;;) {
      const auto* e = batch.record(at);
      if (e->NextEntryOffset == 0) {
        at += offsetof(FILE_ID_FULL_DIR_INFORMATION, FileName) + e->FileNameLength;
        break;
      }
      at += e->NextEntryOffset;
    }
    batch.next_ = 0;
    batch.full_ = at > kListRequest / 2;
    return ReadResult::Entries;
  }

 private:
  Handle dir_;
  const std::string path_;
  std::mutex mu_;  // one request at a time, so each takes the next batch
  bool ended_ = false;
  std::atomic<uint64_t> volume_;
};

bool WindowsDirBatch::details(EntryDetails& out) {
  out.device = dir_->volume();
  out.isDir = (cur_->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  out.size = cur_->EndOfFile.QuadPart < 0 ? 0 : cur_->EndOfFile.QuadPart;
  out.allocated = cur_->AllocationSize.QuadPart < 0 ? 0 : cur_->AllocationSize.QuadPart;
  out.links = 1;
  out.fileId = static_cast<uint64_t>(cur_->FileId.QuadPart);
  out.modTime = win::fileTimeFromTicks(cur_->LastWriteTime.QuadPart);
  return true;
}

bool WindowsDirBatch::target(EntryDetails& out) {
  entryPath_.assign(dir_->path());
  if (entryPath_.empty() || entryPath_.back() != '\\') entryPath_.push_back('\\');
  entryPath_.append(name_);
  Handle h(openFollowing(entryPath_));
  BY_HANDLE_FILE_INFORMATION info;
  FILE_STANDARD_INFO standard;
  if (!h.valid() || !::GetFileInformationByHandle(h.get(), &info) ||
      !::GetFileInformationByHandleEx(h.get(), FileStandardInfo, &standard, sizeof standard))
    return false;
  out = detailsOf(info);
  out.allocated = standard.AllocationSize.QuadPart < 0 ? 0 : standard.AllocationSize.QuadPart;
  return true;
}

class WindowsDirReader final : public DirReader {
 public:
  // The \\?\ form reaches any depth in one call. Below a root, without
  // links followed, the last element is opened as it is, not as what it
  // points to: a directory swapped for a junction or a symbolic link since
  // its parent was listed shows as a name surrogate and is not read.
  // Following links, nothing is asked of the handle before the listing: a
  // file opens, and its listing fails (an error all the same). Every path
  // is opened whole; `parent` is not needed.
  OpenResult open(const std::string& path, size_t rootLen, bool followLinks, const OpenDirectory*,
                  std::shared_ptr<OpenDirectory>& out) override {
    out.reset();
    const std::wstring name = win::systemPath(path);
    const bool guard = !followLinks && path.size() > rootLen;
    Handle dir(openDirectory(name, guard));
    if (!dir.valid()) return OpenResult::Failed;
    if (guard) {
      FILE_ATTRIBUTE_TAG_INFO info{};
      if (!::GetFileInformationByHandleEx(dir.get(), FileAttributeTagInfo, &info, sizeof info))
        return OpenResult::Failed;
      const bool reparse = info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
      if (reparse && (info.ReparseTag & win::kTagNameSurrogate)) return OpenResult::Link;
      if (!(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return OpenResult::Failed;
      if (reparse) {
        // Another kind of reparse point (a cloud placeholder, say) is an
        // ordinary directory: opened the usual way, so that its file-system
        // filter serves the listing.
        dir.reset(openDirectory(name, false));
        if (!dir.valid()) return OpenResult::Failed;
      }
    }
    out = std::make_shared<WindowsOpenDirectory>(dir.release(), path, rootVolume(path, rootLen));
    return OpenResult::Opened;
  }

  std::unique_ptr<DirBatch> newBatch() override { return std::make_unique<WindowsDirBatch>(); }

 private:
  // The volume serial number of the search root that `path` lies under
  // (its first rootLen bytes), read once per root.
  uint64_t rootVolume(const std::string& path, size_t rootLen) {
    if (!haveRoot_ || root_.compare(0, std::string::npos, path, 0, rootLen) != 0) {
      root_.assign(path, 0, rootLen);
      haveRoot_ = true;
      rootVolume_ = 0;
      Handle root(openFollowing(root_));
      BY_HANDLE_FILE_INFORMATION info;
      if (root.valid() && ::GetFileInformationByHandle(root.get(), &info))
        rootVolume_ = info.dwVolumeSerialNumber;
    }
    return rootVolume_;
  }

  // A directory handle for listing; `asItself` opens a reparse point itself
  // instead of what it points to.
  static HANDLE openDirectory(const std::wstring& name, bool asItself) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (asItself) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    return ::CreateFileW(name.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  }

  std::string root_;  // the search root of the last directory opened
  uint64_t rootVolume_ = 0;
  bool haveRoot_ = false;
};

class WindowsFileSystem final : public FileSystem {
 public:
  char separator() const override { return '\\'; }

  Error absolute(const std::string& path, std::string& out) override {
    const std::wstring in = win::wide(path.empty() ? "." : path);
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
      DWORD n =
          ::GetFullPathNameW(in.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
      if (n == 0) return win::windowsError(::GetLastError());
      if (n < full.size()) {
        full.resize(n);
        break;
      }
      full.resize(n);  // n counts the terminating NUL when the buffer was too small
    }
    out = win::cleanWindowsPath(win::narrow(full.data(), full.size()));
    return {};
  }

  Error isDirectory(const std::string& path, bool& isDir) override {
    Handle h(openFollowing(path));
    BY_HANDLE_FILE_INFORMATION info;
    if (!h.valid() || !::GetFileInformationByHandle(h.get(), &info))
      return win::windowsError(::GetLastError());
    isDir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return {};
  }

  std::unique_ptr<DirReader> newReader() override { return std::make_unique<WindowsDirReader>(); }
};

}  // namespace

// Never destroyed: a search thread may still be walking when the program
// ends, and must not meet a destroyed file system on its way out.
FileSystem& systemFileSystem() {
  static WindowsFileSystem* fs = new WindowsFileSystem;
  return *fs;
}

// Walks on Windows issue their calls one by one: a listing request brings
// every detail, so there is no lookup per entry to overlap.
void setSystemIoMode(IoMode) {}

}  // namespace sizemole
