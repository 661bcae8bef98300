// The process-level seam on Windows: arguments, time zone, processors,
// default roots and the system's error texts.
#include <bit>
#include <cstdint>
#include <cwchar>
#include <map>
#include <mutex>

#include "platform/system.h"
#include "platform/win32.h"
#include "platform/windows_command_line.h"

namespace sizemole {

namespace win {

Error windowsError(DWORD code) {
  wchar_t* buf = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                      FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  // English where the system has it, so that messages read alike everywhere;
  // else the user's language.
  DWORD n = ::FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0)
    n = ::FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n ? narrow(buf, n) : std::string();
  if (buf) ::LocalFree(buf);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '.' || text.back() == '\r' || text.back() == '\n'))
    text.pop_back();
  if (text.empty()) return Error("system error " + std::to_string(code));
  if (text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return Error(std::move(text));
}

}  // namespace win

std::vector<std::string> commandLineArguments(int, char**) {
  // The C runtime's argv holds the arguments in the legacy code page, which
  // cannot hold every name; the wide command line can.
  const wchar_t* line = ::GetCommandLineW();
  return win::parseCommandLine(win::narrow(line, std::wcslen(line)));
}

namespace {

// The system's current zone, read once, and its rules for each year asked
// about, kept since the registry is read for them.
class LocalZone {
 public:
  LocalZone() { dynamic_ = ::GetDynamicTimeZoneInformation(&zone_) != TIME_ZONE_ID_INVALID; }

  bool toLocal(const SYSTEMTIME& utc, SYSTEMTIME& local) {
    if (!dynamic_) return ::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
    std::lock_guard<std::mutex> lock(mu_);
    auto it = years_.find(utc.wYear);
    if (it == years_.end()) {
      TIME_ZONE_INFORMATION rules;
      if (!::GetTimeZoneInformationForYear(utc.wYear, &zone_, &rules))
        return ::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
      it = years_.emplace(utc.wYear, rules).first;
    }
    return ::SystemTimeToTzSpecificLocalTime(&it->second, &utc, &local);
  }

 private:
  DYNAMIC_TIME_ZONE_INFORMATION zone_{};
  bool dynamic_ = false;
  std::mutex mu_;
  std::map<WORD, TIME_ZONE_INFORMATION> years_;
};

}  // namespace

bool localUtcOffset(int64_t sec, int64_t& offset) {
  // A FILETIME counts 100 ns from 1601; SYSTEMTIME ends with the year 30827.
  constexpr int64_t kFrom1601 = 11644473600;
  constexpr int64_t kLast = 910692730085;  // 30827-12-31T23:59:59Z
  if (sec < -kFrom1601 || sec > kLast) return false;
  const uint64_t ticks = static_cast<uint64_t>(sec + kFrom1601) * 10000000;
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc, local;
  if (!::FileTimeToSystemTime(&ft, &utc)) return false;
  static LocalZone zone;
  FILETIME lft;
  if (!zone.toLocal(utc, local) || !::SystemTimeToFileTime(&local, &lft)) return false;
  const uint64_t lticks = (uint64_t{lft.dwHighDateTime} << 32) | lft.dwLowDateTime;
  offset = (static_cast<int64_t>(lticks) - static_cast<int64_t>(ticks)) / 10000000;
  return true;
}

int64_t processorCount() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
    return std::popcount(static_cast<uint64_t>(process));
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

std::vector<std::string> defaultRoots() { return {"C:\\"}; }

}  // namespace sizemole
