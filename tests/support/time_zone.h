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

  // Makes `tz` (a POSIX TZ value) the local zone. False where a process
  // cannot choose its zone: on Windows it is the system's.
  bool set(const char* tz) {
#ifdef _WIN32
    (void)tz;
    return false;
#else
    put(tz);
    return true;
#endif
  }

 private:
  static void put(const char* tz) {
#ifndef _WIN32
    if (tz) {
      setenv("TZ", tz, 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
#else
    (void)tz;
#endif
  }
  std::optional<std::string> saved_;
};

}  // namespace sizemole::testing
