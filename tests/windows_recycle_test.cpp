// Tests of how the Recycle Bin is asked to take a file: the operation's
// flags and the refusal of items the shell would delete for good.
#include "platform/windows_recycle.h"

#include <gtest/gtest.h>

namespace sizemole::win {
namespace {

TEST(RecycleRules, FlagsAskForUndoAndNoWindowOfAnyKind) {
  for (bool known : {true, false}) {
    const uint32_t f = recycleFlags(known);
    EXPECT_TRUE(f & kFofAllowUndo) << known;
    for (uint32_t quiet : {kFofSilent, kFofNoConfirmation, kFofNoErrorUi, kFofNoConfirmMkdir})
      EXPECT_TRUE(f & quiet) << known << " " << quiet;
    // No "delete it permanently?" question: such an item is refused instead.
    EXPECT_FALSE(f & kFofWantNukeWarning) << known;
    EXPECT_EQ((f & kFofxRecycleOnDelete) != 0, known);
  }
  EXPECT_EQ(recycleFlags(true), 0x80654u);
  EXPECT_EQ(recycleFlags(false), 0x654u);
}

TEST(RecycleRules, OnlyItemsBoundForTheRecycleBinMayGo) {
  EXPECT_TRUE(goesToRecycleBin(kTsfDeleteRecycleIfPossible));
  EXPECT_TRUE(goesToRecycleBin(kTsfDeleteRecycleIfPossible | 0x1 | 0x400));
  EXPECT_FALSE(goesToRecycleBin(0));
  EXPECT_FALSE(goesToRecycleBin(0x1 | 0x2 | 0x4 | 0x400));  // deleted for good: refused
}

}  // namespace
}  // namespace sizemole::win
