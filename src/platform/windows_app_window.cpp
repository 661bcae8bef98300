// Opening a page as a window of its own on Windows: the Edge to start and
// its command line.
#include "platform/windows_app_window.h"

#include <algorithm>

#include "platform/windows_command_line.h"

namespace sizemole::win {
namespace {

// Where an installer puts msedge.exe below an install folder.
constexpr const char* kEdgeBelow = "\\Microsoft\\Edge\\Application\\msedge.exe";

std::string withoutQuotes(const std::string& path) {
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
    return path.substr(1, path.size() - 2);
  return path;
}

void addOnce(std::vector<std::string>& places, std::string place) {
  if (place.empty() || std::find(places.begin(), places.end(), place) != places.end()) return;
  places.push_back(std::move(place));
}

std::string below(const std::string& folder) {
  if (folder.empty()) return "";
  return (folder.back() == '\\' ? folder.substr(0, folder.size() - 1) : folder) + kEdgeBelow;
}

}  // namespace

std::vector<std::string> edgeCandidates(const std::vector<std::string>& registered,
                                        const std::string& programFilesX86,
                                        const std::string& programFiles,
                                        const std::string& localAppData) {
  std::vector<std::string> places;
  for (const std::string& path : registered) addOnce(places, withoutQuotes(path));
  addOnce(places, below(programFilesX86));
  addOnce(places, below(programFiles));
  addOnce(places, below(localAppData));
  return places;
}

std::string fileURL(const std::string& windowsPath) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file:///";
  size_t i = 0;
  // A network path keeps its server: \\server\share gives file://server/share.
  if (windowsPath.rfind("\\\\", 0) == 0) {
    out = "file://";
    i = 2;
  }
  for (; i < windowsPath.size(); ++i) {
    const auto c = static_cast<unsigned char>(windowsPath[i] == '\\' ? '/' : windowsPath[i]);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~' || c == ':' || c == '/';
    if (plain) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

PageWindowLaunch pageWindowLaunch(const std::vector<std::string>& candidates,
                                  const std::function<bool(const std::string&)>& exists,
                                  const std::string& url) {
  for (const std::string& edge : candidates)
    if (exists(edge)) return {edge, commandLine({edge, "--app=" + url})};
  return {};
}

}  // namespace sizemole::win
