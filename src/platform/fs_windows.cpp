// The file-system seam on Windows: directory handles listed in large
// requests whose records carry every detail the walker needs.
#include <winternl.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/fs.h"
#include "platform/win32.h"
#include "platform/windows_entry.h"

namespace sizemole {
namespace {

using win::Handle;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// One listing request; also the most a network share returns at once.
constexpr size_t kListRequest = 64 * 1024;
// A buffer grown beyond this for a huge directory is given back afterwards,
// so one such directory does not keep its memory for the rest of the walk.
constexpr size_t kListBufferKeep = 1024 * 1024;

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

class WindowsDirReader final : public DirReader {
 public:
  ~WindowsDirReader() override { close(); }

  // The \\?\ form reaches any depth in one call. Below a root, without
  // links followed, the last element is opened as it is, not as what it
  // points to: a directory swapped for a junction or a symbolic link since
  // its parent was listed shows as a name surrogate and is not read.
  // Following links, nothing is asked of the handle before the listing: a
  // file opens, and its listing fails (an error all the same).
  OpenResult open(const std::string& path, size_t rootLen, bool followLinks) override {
    close();
    const std::wstring name = win::systemPath(path);
    const bool guard = !followLinks && path.size() > rootLen;
    haveVolume_ = false;
    if (root_.compare(0, std::string::npos, path, 0, rootLen) != 0) {
      root_.assign(path, 0, rootLen);
      haveRootVolume_ = false;
    }
    dir_.reset(openDirectory(name, guard));
    if (!dir_.valid()) return OpenResult::Failed;
    if (guard) {
      FILE_ATTRIBUTE_TAG_INFO info{};
      if (!::GetFileInformationByHandleEx(dir_.get(), FileAttributeTagInfo, &info, sizeof info)) {
        dir_.reset();
        return OpenResult::Failed;
      }
      const bool reparse = info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
      if (reparse && (info.ReparseTag & win::kTagNameSurrogate)) {
        dir_.reset();
        return OpenResult::Link;
      }
      if (!(info.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        dir_.reset();
        return OpenResult::Failed;
      }
      if (reparse) {
        // Another kind of reparse point (a cloud placeholder, say) is an
        // ordinary directory: opened the usual way, so that its file-system
        // filter serves the listing.
        dir_.reset(openDirectory(name, false));
        if (!dir_.valid()) return OpenResult::Failed;
      }
    }
    path_ = path;
    return OpenResult::Opened;
  }

  bool identity(DirIdentity& id) override {
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(dir_.get(), &info)) return false;
    id.key = win::directoryKey(info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
    id.device = info.dwVolumeSerialNumber;
    volume_ = info.dwVolumeSerialNumber;
    haveVolume_ = true;
    return true;
  }

  bool readAll() override {
    used_ = 0;
    chunks_.clear();
    next_ = kNone;
    if (!buf_) {
      cap_ = 4 * kListRequest;
      buf_ = std::make_unique<char[]>(cap_);
    }
    for (;;) {
      if (cap_ - used_ < kListRequest) grow();
      IO_STATUS_BLOCK io{};
      const QueryDirectoryFn query = queryDirectory();
      const NTSTATUS status = query ? query(dir_.get(), nullptr, nullptr, nullptr, &io,
                                            buf_.get() + used_, static_cast<ULONG>(kListRequest),
                                            kIdFullDirectoryInformation, FALSE, nullptr, FALSE)
                                    : kNoMoreFiles;
      if (status == kNoMoreFiles && query) break;
      if (status < 0 || io.Information == 0) {
        used_ = 0;
        chunks_.clear();
        return false;
      }
      // The call does not say how much it wrote: the record without a
      // successor ends the chunk. The next chunk starts 8-aligned.
      chunks_.push_back(used_);
      size_t at = used_;
      for (;;) {
        const auto* e = record(at);
        if (e->NextEntryOffset == 0) {
          at += offsetof(FILE_ID_FULL_DIR_INFORMATION, FileName) + e->FileNameLength;
          break;
        }
        at += e->NextEntryOffset;
      }
      used_ = (at + 7) & ~size_t{7};
    }
    chunk_ = 0;
    next_ = chunks_.empty() ? kNone : chunks_[0];
    return true;
  }

  bool next(ListedEntry& entry) override {
    while (next_ != kNone) {
      const FILE_ID_FULL_DIR_INFORMATION* e = record(next_);
      if (e->NextEntryOffset != 0) {
        next_ += e->NextEntryOffset;
      } else {
        next_ = ++chunk_ < chunks_.size() ? chunks_[chunk_] : kNone;
      }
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
  bool details(EntryDetails& out) override {
    out.device = volume();
    out.isDir = (cur_->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    out.size = cur_->EndOfFile.QuadPart < 0 ? 0 : cur_->EndOfFile.QuadPart;
    out.allocated = cur_->AllocationSize.QuadPart < 0 ? 0 : cur_->AllocationSize.QuadPart;
    out.links = 1;
    out.fileId = static_cast<uint64_t>(cur_->FileId.QuadPart);
    out.modTime = win::fileTimeFromTicks(cur_->LastWriteTime.QuadPart);
    return true;
  }

  bool target(EntryDetails& out) override {
    entryPath_.assign(path_);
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

  void close() override {
    dir_.reset();
    used_ = 0;
    chunks_.clear();
    next_ = kNone;
    cur_ = nullptr;
    if (cap_ > kListBufferKeep) {
      buf_.reset();
      cap_ = 0;
    }
  }

 private:
  static constexpr size_t kNone = ~size_t{0};

  // A directory handle for listing; `asItself` opens a reparse point itself
  // instead of what it points to.
  static HANDLE openDirectory(const std::wstring& name, bool asItself) {
    DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
    if (asItself) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
    return ::CreateFileW(name.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  }

  const FILE_ID_FULL_DIR_INFORMATION* record(size_t at) const {
    return reinterpret_cast<const FILE_ID_FULL_DIR_INFORMATION*>(buf_.get() + at);
  }

  // The volume serial number of the open directory: from its identity when
  // the walker read it; else that of its search root, read once per root.
  // Without links followed a walk never leaves its root's volume: a volume
  // mounted in a folder is a link (a junction) and is not entered.
  uint64_t volume() {
    if (haveVolume_) return volume_;
    if (!haveRootVolume_) {
      haveRootVolume_ = true;
      rootVolume_ = 0;
      Handle root(openFollowing(root_));
      BY_HANDLE_FILE_INFORMATION info;
      if (root.valid() && ::GetFileInformationByHandle(root.get(), &info))
        rootVolume_ = info.dwVolumeSerialNumber;
    }
    return rootVolume_;
  }

  void grow() {
    size_t cap = cap_ * 2;
    auto bigger = std::make_unique<char[]>(cap);
    std::memcpy(bigger.get(), buf_.get(), used_);
    buf_ = std::move(bigger);
    cap_ = cap;
  }

  Handle dir_;
  std::string path_;             // the open directory
  std::string name_;             // the current entry's name, UTF-8
  std::string entryPath_;        // scratch for the current entry's path
  std::unique_ptr<char[]> buf_;  // operator new[] aligns it for the records
  size_t cap_ = 0, used_ = 0;
  std::vector<size_t> chunks_;  // where each request's records start
  size_t chunk_ = 0, next_ = kNone;
  const FILE_ID_FULL_DIR_INFORMATION* cur_ = nullptr;
  std::string root_;  // the search root of the open directory
  uint64_t volume_ = 0, rootVolume_ = 0;
  bool haveVolume_ = false, haveRootVolume_ = false;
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

FileSystem& systemFileSystem() {
  static WindowsFileSystem fs;
  return fs;
}

}  // namespace sizemole
