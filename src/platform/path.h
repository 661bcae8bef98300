// The separator of the paths the program builds, reports and links to, and
// the element folding both lexical path cleaners share.
#pragma once

#include <string_view>
#include <vector>

namespace sizemole {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// Adds one element of a path being cleaned to `parts`: "" and "." add
// nothing; ".." removes the element before it, and stays where there is none
// to remove in a relative path (a rooted path cannot go above its root).
inline void foldPathElement(std::vector<std::string_view>& parts, std::string_view part,
                            bool rooted) {
  if (part.empty() || part == ".") return;
  if (part == "..") {
    if (!parts.empty() && parts.back() != "..") {
      parts.pop_back();
      return;
    }
    if (rooted) return;
  }
  parts.push_back(part);
}

}  // namespace sizemole
