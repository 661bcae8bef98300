// The Recycle Bin on Windows: the shell's file operation (IFileOperation)
// deletes each file with undo, which moves it to the Recycle Bin of its
// volume.
//
// Where the shell cannot recycle an item (a volume without a Recycle Bin, a
// network share, a file bigger than the bin may hold) it deletes it for good
// instead, silently when asked for no dialogs. A progress sink stands in
// the way: PreDeleteItem, called right before each item goes, refuses every
// item the shell is not about to recycle, and checks once more that the
// file is the one the search saw. SHFileOperation has no such hook, so it
// is never used; where IFileOperation is missing, nothing moves.
//
// The operations run on a thread of their own in a single-threaded COM
// apartment, as IFileOperation needs, whatever the calling thread is.
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <mutex>
#include <thread>

#include "platform/trash.h"
#include "platform/win32.h"
#include "platform/windows_entry.h"
#include "platform/windows_recycle.h"

namespace sizemole {
namespace {

static_assert(win::kFofSilent == FOF_SILENT && win::kFofNoConfirmation == FOF_NOCONFIRMATION &&
              win::kFofAllowUndo == FOF_ALLOWUNDO &&
              win::kFofNoConfirmMkdir == FOF_NOCONFIRMMKDIR &&
              win::kFofNoErrorUi == FOF_NOERRORUI &&
              win::kFofWantNukeWarning == FOF_WANTNUKEWARNING &&
              win::kFofxRecycleOnDelete == FOFX_RECYCLEONDELETE &&
              win::kTsfDeleteRecycleIfPossible == TSF_DELETE_RECYCLE_IF_POSSIBLE);

using win::Handle;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

TrashOutcome outcome(TrashOutcome::Status status, std::string reason) {
  return {status, std::move(reason)};
}

TrashOutcome changed() {
  return outcome(TrashOutcome::Status::Changed, std::string(kChangedSinceSearch));
}

TrashOutcome failed(HRESULT hr) {
  return outcome(TrashOutcome::Status::Failed,
                 "cannot move it: " + win::windowsError(static_cast<DWORD>(hr)).message());
}

// How the file at a path stands against what the search saw of it.
enum class Check { Same, Changed, LinkToIt };

bool matches(const BY_HANDLE_FILE_INFORMATION& info, const TrashFile& f) {
  const uint64_t id = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  const auto size = static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  const FileTime written = win::fileTimeFromTicks(static_cast<int64_t>(
      (uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime));
  return f.identity.Known && info.dwVolumeSerialNumber == f.identity.Device &&
         id == f.identity.File && size == f.identity.Length && written == f.modTime;
}

// Opens the entry itself, a link at its end not followed, and compares.
Check check(const TrashFile& f) {
  const std::wstring path = win::systemPath(f.path);
  Handle h(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!h.valid() || !::GetFileInformationByHandle(h.get(), &info) ||
      !::GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &tag, sizeof tag))
    return Check::Changed;
  const uint32_t attrs = info.dwFileAttributes;
  if (win::isLink(attrs, tag.ReparseTag)) {
    // A result reached through a link at its end names the link.
    Handle target(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION t;
    return target.valid() && ::GetFileInformationByHandle(target.get(), &t) &&
                   !(t.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && matches(t, f)
               ? Check::LinkToIt
               : Check::Changed;
  }
  if (win::markedAsDirectory(attrs, tag.ReparseTag) || !matches(info, f)) return Check::Changed;
  return Check::Same;
}

// Watches the one item of an operation: refuses it unless it goes to the
// Recycle Bin and is still the file the search saw, and notes what came of it.
class DeleteSink final : public IFileOperationProgressSink {
 public:
  explicit DeleteSink(const TrashFile& file) : file_(file) {}

  bool noRecycleBin = false;   // refused: it would have been deleted for good
  bool changedBefore = false;  // refused: no longer the file the search saw
  bool recycled = false;       // in the Recycle Bin
  HRESULT result = S_OK;       // of the deletion, as PostDeleteItem saw it

  // IUnknown; the sink lives on the stack of the operation it watches.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IUnknown || riid == IID_IFileOperationProgressSink) {
      *out = static_cast<IFileOperationProgressSink*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE PreDeleteItem(DWORD flags, IShellItem*) override {
    if (!win::goesToRecycleBin(flags)) {
      noRecycleBin = true;
      return E_ABORT;
    }
    if (check(file_) != Check::Same) {
      changedBefore = true;
      return E_ABORT;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostDeleteItem(DWORD, IShellItem*, HRESULT hr,
                                           IShellItem* inRecycleBin) override {
    result = hr;
    recycled = SUCCEEDED(hr) && inRecycleBin != nullptr;
    return S_OK;
  }

  // The rest of the sink's calls need nothing.
  HRESULT STDMETHODCALLTYPE StartOperations() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE FinishOperations(HRESULT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PreRenameItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostRenameItem(DWORD, IShellItem*, LPCWSTR, HRESULT,
                                           IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PreMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostMoveItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT,
                                         IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PreCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostCopyItem(DWORD, IShellItem*, IShellItem*, LPCWSTR, HRESULT,
                                         IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PreNewItem(DWORD, IShellItem*, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PostNewItem(DWORD, IShellItem*, LPCWSTR, LPCWSTR, DWORD, HRESULT,
                                        IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UpdateProgress(UINT, UINT) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResetTimer() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE PauseTimer() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ResumeTimer() override { return S_OK; }

 private:
  const TrashFile& file_;
};

// Releases a COM interface when it goes out of scope.
template <class T>
struct ComPtr {
  T* p = nullptr;
  ~ComPtr() {
    if (p) p->Release();
  }
  T** out() { return &p; }
  T* operator->() const { return p; }
};

TrashOutcome recycle(const TrashFile& f) {
  switch (check(f)) {
    case Check::Same:
      break;
    case Check::Changed:
      return changed();
    case Check::LinkToIt:
      return outcome(TrashOutcome::Status::Changed,
                     "a link to the file the search saw: only the file itself can be moved");
  }
  ComPtr<IFileOperation> op;
  HRESULT hr = ::CoCreateInstance(CLSID_FileOperation, nullptr, CLSCTX_ALL, IID_IFileOperation,
                                  reinterpret_cast<void**>(op.out()));
  if (FAILED(hr)) return failed(hr);
  // Windows 7 does not know FOFX_RECYCLEONDELETE; undo alone recycles there.
  hr = op->SetOperationFlags(win::recycleFlags(true));
  if (FAILED(hr)) hr = op->SetOperationFlags(win::recycleFlags(false));
  if (FAILED(hr)) return failed(hr);
  ComPtr<IShellItem> item;
  const std::wstring path = win::wide(f.path);
  hr = ::SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem,
                                     reinterpret_cast<void**>(item.out()));
  if (FAILED(hr)) return failed(hr);
  DeleteSink sink(f);
  DWORD cookie = 0;
  hr = op->Advise(&sink, &cookie);
  if (FAILED(hr)) return failed(hr);
  hr = op->DeleteItem(item.p, nullptr);
  if (SUCCEEDED(hr)) hr = op->PerformOperations();
  op->Unadvise(cookie);
  if (sink.noRecycleBin)
    return outcome(TrashOutcome::Status::NoTrash, "no Recycle Bin on this drive");
  if (sink.changedBefore) return changed();
  if (sink.recycled) return outcome(TrashOutcome::Status::Moved, "");
  if (FAILED(hr)) return failed(hr);
  if (FAILED(sink.result)) return failed(sink.result);
  return failed(E_FAIL);
}

class RecycleBin final : public Trash {
 public:
  std::string placeName() const override { return "Recycle Bin"; }

  std::vector<TrashOutcome> moveToTrash(const std::vector<TrashFile>& files) override {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<TrashOutcome> out;
    out.reserve(files.size());
    std::thread worker([&] {
      const HRESULT com =
          ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
      for (const TrashFile& f : files) out.push_back(FAILED(com) ? failed(com) : recycle(f));
      if (SUCCEEDED(com)) ::CoUninitialize();
    });
    worker.join();
    return out;
  }

 private:
  std::mutex mu_;
};

}  // namespace

Trash& systemTrash() {
  static RecycleBin bin;
  return bin;
}

}  // namespace sizemole
