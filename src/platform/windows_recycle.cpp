// How the Recycle Bin is asked to take a file, as pure functions.
#include "platform/windows_recycle.h"

namespace sizemole::win {

uint32_t recycleFlags(bool recycleOnDeleteKnown) {
  uint32_t flags =
      kFofSilent | kFofNoConfirmation | kFofNoErrorUi | kFofNoConfirmMkdir | kFofAllowUndo;
  if (recycleOnDeleteKnown) flags |= kFofxRecycleOnDelete;
  return flags;
}

bool goesToRecycleBin(uint32_t preDeleteFlags) {
  return (preDeleteFlags & kTsfDeleteRecycleIfPossible) != 0;
}

}  // namespace sizemole::win
