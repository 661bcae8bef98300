// How the Recycle Bin is asked to take a file, as pure functions: the flags
// of the shell's file operation, and the check that keeps it from deleting
// what it cannot recycle.
//
// Built on every platform, so that the rules are tested everywhere.
#pragma once

#include <cstdint>

namespace sizemole::win {

inline constexpr uint32_t kFofSilent = 0x4;                // FOF_SILENT
inline constexpr uint32_t kFofNoConfirmation = 0x10;       // FOF_NOCONFIRMATION
inline constexpr uint32_t kFofAllowUndo = 0x40;            // FOF_ALLOWUNDO
inline constexpr uint32_t kFofNoConfirmMkdir = 0x200;      // FOF_NOCONFIRMMKDIR
inline constexpr uint32_t kFofNoErrorUi = 0x400;           // FOF_NOERRORUI
inline constexpr uint32_t kFofWantNukeWarning = 0x4000;    // FOF_WANTNUKEWARNING
inline constexpr uint32_t kFofxRecycleOnDelete = 0x80000;  // FOFX_RECYCLEONDELETE
// TSF_DELETE_RECYCLE_IF_POSSIBLE: what PreDeleteItem is told when the item
// is going to the Recycle Bin.
inline constexpr uint32_t kTsfDeleteRecycleIfPossible = 0x80;

// The operation flags for moving items to the Recycle Bin: no window of any
// kind (no confirmation, progress or error dialog, and so no "delete it
// permanently?" question either), undo (the Recycle Bin), and where the
// system knows it (Windows 8 on) FOFX_RECYCLEONDELETE.
uint32_t recycleFlags(bool recycleOnDeleteKnown);

// Whether an item that the shell is about to delete with these flags
// (IFileOperationProgressSink::PreDeleteItem) goes to the Recycle Bin. When
// not (a volume without one, an item too big for it), the shell would
// delete it for good: the item must be refused instead.
bool goesToRecycleBin(uint32_t preDeleteFlags);

}  // namespace sizemole::win
