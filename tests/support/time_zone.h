// Sets the process's local time zone for one test and puts the previous one
// back afterwards.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <cstring>
#include <optional>
#include <string>

namespace sizemole::testing {

class ScopedTimeZone {
 public:
  ScopedTimeZone() {
    if (const char* tz = getenv("TZ")) saved_ = tz;
  }
  ~ScopedTimeZone() { put(saved_ ? saved_->c_str() : nullptr); }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  // Makes `tz` (a POSIX TZ value) the local zone. False where the C runtime
  // cannot express it: the Windows runtime knows no transition rules.
  bool set(const char* tz) {
#ifdef _WIN32
    if (std::strchr(tz, ',')) return false;
#endif
    put(tz);
    return true;
  }

 private:
  static void put(const char* tz) {
#ifdef _WIN32
    _putenv_s("TZ", tz ? tz : "");
    _tzset();
#else
    if (tz) {
      setenv("TZ", tz, 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
#endif
  }
  std::optional<std::string> saved_;
};

}  // namespace sizemole::testing
