// Lexical cleaning of POSIX paths; pure, built on every platform (the fake
// file system of the tests uses it too).
#include <string_view>
#include <vector>

#include "platform/path.h"
#include "platform/posix.h"

namespace sizemole {

std::string cleanPosixPath(const std::string& path) {
  bool rooted = !path.empty() && path[0] == '/';
  std::vector<std::string_view> parts;
  std::string_view rest(path);
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    foldPathElement(parts, part, rooted);
  }
  if (parts.empty()) return rooted ? "/" : ".";
  std::string out;
  for (std::string_view part : parts) {
    if (rooted || !out.empty()) out.push_back('/');
    out.append(part);
  }
  return out;
}

}  // namespace sizemole
