// The separator of the paths the program builds, reports and links to.
#pragma once

namespace sizemole {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

}  // namespace sizemole
