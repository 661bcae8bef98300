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

uint32_t shellExecuteFailure(uint32_t lastError, intptr_t instApp) {
  // The SE_ERR_ values and the system error codes they stand for. Below 26
  // they are system error codes already (file or path not found, access
  // denied, out of memory, bad format).
  constexpr uint32_t kSharingViolation = 32, kNoAssociation = 1155, kDdeFail = 1156,
                     kDllNotFound = 1157;
  switch (instApp) {
    case 2:
    case 3:
    case 5:
    case 8:
    case 11:
      return static_cast<uint32_t>(instApp);
    case 26:  // SE_ERR_SHARE
      return kSharingViolation;
    case 27:  // SE_ERR_ASSOCINCOMPLETE
    case 31:  // SE_ERR_NOASSOC
      return kNoAssociation;
    case 28:  // SE_ERR_DDETIMEOUT
    case 29:  // SE_ERR_DDEFAIL
    case 30:  // SE_ERR_DDEBUSY
      return kDdeFail;
    case 32:  // SE_ERR_DLLNOTFOUND
      return kDllNotFound;
    default:
      return lastError != 0 ? lastError : kNoAssociation;
  }
}

}  // namespace sizemole::win
