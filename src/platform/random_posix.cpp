// Random bytes on Linux: getrandom(2).
#include <sys/random.h>

#include <cerrno>

#include "platform/posix.h"
#include "platform/random.h"

namespace sizemole {

Error systemRandom(void* buf, size_t size) {
  auto* p = static_cast<unsigned char*>(buf);
  while (size > 0) {
    // A request above 256 bytes may return fewer; a signal may interrupt it.
    ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error cause = posixError(errno);
      return Error("random source: " + cause.message(), cause);
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

}  // namespace sizemole
