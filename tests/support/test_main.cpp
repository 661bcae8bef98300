// The unit tests' entry: GoogleTest's flags, and --io=MODE, which makes every
// walk on the system's file system issue its calls that way (sync, async or
// adaptive, the default), so that the walker's tests run under each.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platform/fs.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strncmp(arg, "--io=", 5) != 0) continue;
    const char* mode = arg + 5;
    if (std::strcmp(mode, "sync") == 0) {
      sizemole::setSystemIoMode(sizemole::IoMode::Synchronous);
    } else if (std::strcmp(mode, "async") == 0) {
      sizemole::setSystemIoMode(sizemole::IoMode::Asynchronous);
    } else if (std::strcmp(mode, "adaptive") == 0) {
      sizemole::setSystemIoMode(sizemole::IoMode::Adaptive);
    } else {
      std::fprintf(stderr, "unknown --io mode %s (sync, async or adaptive)\n", mode);
      return 2;
    }
  }
  return RUN_ALL_TESTS();
}
