// Random bytes from the operating system's source, for secrets.
#pragma once

#include <cstddef>

#include "util/error.h"

namespace sizemole {

// Fills `size` bytes at `buf` from the system's cryptographic random source
// (getrandom here, the system's preferred generator on Windows). Blocks until
// the source is seeded; fails only when the system refuses.
Error systemRandom(void* buf, size_t size);

}  // namespace sizemole
