// Random bytes on Windows: the system's preferred generator (BCryptGenRandom).
#include <string>

#include "platform/random.h"
#include "platform/win32.h"

// After windows.h, whose types it uses.
#include <bcrypt.h>

namespace sizemole {

Error systemRandom(void* buf, size_t size) {
  auto* p = static_cast<unsigned char*>(buf);
  while (size > 0) {
    const ULONG chunk = size > 0x10000000 ? 0x10000000 : static_cast<ULONG>(size);
    NTSTATUS st = ::BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0)
      return Error("random source: status " + std::to_string(static_cast<unsigned long>(st)));
    p += chunk;
    size -= chunk;
  }
  return {};
}

}  // namespace sizemole
