// The rules of the freedesktop.org trash that need no system call.
#include "platform/trash.h"

#include <cstdio>

namespace sizemole {
namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// The largest cut at or below n that does not split a UTF-8 sequence of
// `text` (continuation bytes are 10xxxxxx; at most three follow a lead byte).
size_t backToCharStart(std::string_view text, size_t n) {
  // A cut equal to the text's length stays, since nothing is split there. For "é" (C3 A9) and n =
  // 1, the byte at 1 is a continuation, so the cut moves to 0.
  size_t cut = n;
  for (int i = 0; i < 3 && cut > 0 && cut < text.size() &&
                  (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80;
       ++i)
    --cut;
  return cut;
}

}  // namespace

std::string homeTrashDir(std::string_view xdgDataHome, std::string_view home) {
  std::string base;
  // A relative XDG_DATA_HOME is passed over just like an empty one, and `home` gets its turn.
  if (!xdgDataHome.empty() && xdgDataHome[0] == '/') {
    base = xdgDataHome;
  } else if (!home.empty() && home[0] == '/') {
    base = home;
    if (base.back() != '/') base += '/';
    base += ".local/share";
  } else {
    return {};
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  // The root keeps its single slash, so "/" gives "/Trash" and not "//Trash", while "/data//"
  // gives "/data/Trash".
  if (base != "/") base += '/';
  return base + "Trash";
}

std::string percentEncodePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (char ch : path) {
    // Plain char may be signed: without the cast, a byte such as 0xC3 could be negative and index
    // kHex out of bounds. Its halves 0xC and 0x3 give "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c) || c == '/') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string trashInfoText(std::string_view path, const LocalDateTime& when) {
  char date[64];
  std::snprintf(date, sizeof date, "%04d-%02d-%02dT%02d:%02d:%02d", when.year, when.month, when.day,
                when.hour, when.minute, when.second);
  std::string out = "[Trash Info]\nPath=";
  out += percentEncodePath(path);
  out += "\nDeletionDate=";
  out += date;
  out += '\n';
  return out;
}

std::string trashEntryName(std::string_view name, unsigned attempt, size_t maxName) {
  static constexpr std::string_view kInfo = ".trashinfo";
  // "clip.mkv" becomes "clip.2.mkv"; a name whose only dot leads it
  // (".bashrc") or ends it has no extension to keep.
  std::string_view stem = name, ext;
  const size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0 && dot + 1 < name.size()) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  const std::string number = attempt > 1 ? "." + std::to_string(attempt) : "";
  // The suffix takes 10 bytes, which leaves 245 of the default 255 for the entry name. The test
  // avoids an unsigned wrap when maxName is smaller.
  const size_t room = maxName > kInfo.size() ? maxName - kInfo.size() : 0;
  if (stem.size() + number.size() + ext.size() > room) {
    if (number.size() + ext.size() >= room) {
      // An extension too long to keep: the name is cut as a whole.
      stem = name;
      ext = {};
    }
    // For a 250-byte stem, ".mkv" and attempt 2, 245 - 2 - 4 keeps 239 bytes of the stem. The
    // number is never shortened, as it is what tells one attempt from the next.
    const size_t keep = room > number.size() + ext.size() ? room - number.size() - ext.size() : 0;
    stem = stem.substr(0, backToCharStart(stem, std::min(keep, stem.size())));
  }
  std::string out(stem);
  out += number;
  out += ext;
  return out;
}

std::vector<TrashCandidate> trashCandidates(bool onHomeFileSystem, std::string_view homeTrash,
                                            std::string_view topdir, SharedTrash shared,
                                            uint32_t uid) {
  std::vector<TrashCandidate> out;
  // The empty topdir in this candidate makes trashInfoPath record an absolute path. Without a home
  // trash the list stays empty.
  if (onHomeFileSystem) {
    if (!homeTrash.empty()) out.push_back({std::string(homeTrash), "", false});
    return out;
  }
  if (topdir.empty()) return out;
  std::string base(topdir);
  if (base.back() != '/') base += '/';
  const std::string id = std::to_string(uid);
  // For "/mnt/usb" and uid 1000 the order is /mnt/usb/.Trash/1000, then /mnt/usb/.Trash-1000. Any
  // state but Usable leaves just the second.
  if (shared == SharedTrash::Usable)
    out.push_back({base + ".Trash/" + id, std::string(topdir), true});
  out.push_back({base + ".Trash-" + id, std::string(topdir), false});
  return out;
}

std::string trashInfoPath(std::string_view realPath, std::string_view topdir) {
  if (topdir.empty()) return std::string(realPath);
  // The root already ends in its separator, so the test below, which expects a slash after topdir,
  // would not match "/etc/a".
  if (topdir == "/") return std::string(realPath.substr(realPath.starts_with('/') ? 1 : 0));
  // The slash after the prefix must be there, or "/mnt/usb2/a" would count as below "/mnt/usb".
  // The size test keeps that index in range and rules out an empty relative path.
  if (realPath.size() > topdir.size() + 1 && realPath.starts_with(topdir) &&
      realPath[topdir.size()] == '/')
    return std::string(realPath.substr(topdir.size() + 1));
  return std::string(realPath);
}

std::vector<std::string> mountPointsOf(std::string_view mountinfo) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < mountinfo.size()) {
    size_t end = mountinfo.find('\n', pos);
    if (end == std::string_view::npos) end = mountinfo.size();
    const std::string_view line = mountinfo.substr(pos, end - pos);
    pos = end + 1;
    // id parent major:minor root mount-point options ...
    size_t field = 0, start = 0;
    std::string_view point;
    // Running to i == line.size() lets the end of the line close a last field that no blank
    // follows.
    for (size_t i = 0; i <= line.size(); ++i) {
      if (i == line.size() || line[i] == ' ') {
        if (field == 4) point = line.substr(start, i - start);
        ++field;
        start = i + 1;
        if (field > 4) break;
      }
    }
    if (point.empty()) continue;
    std::string decoded;
    for (size_t i = 0; i < point.size(); ++i) {
      // A first digit of at most 3 keeps the value within one byte: \040 gives 0 * 64 + 4 * 8 + 0
      // = 32, a blank. A backslash without three such digits is copied as it stands.
      if (point[i] == '\\' && i + 3 < point.size() && point[i + 1] >= '0' && point[i + 1] <= '3' &&
          point[i + 2] >= '0' && point[i + 2] <= '7' && point[i + 3] >= '0' &&
          point[i + 3] <= '7') {
        decoded += static_cast<char>((point[i + 1] - '0') * 64 + (point[i + 2] - '0') * 8 +
                                     (point[i + 3] - '0'));
        // Skips the three digits; the loop's own step then moves past the last one.
        i += 3;
      } else {
        decoded += point[i];
      }
    }
    out.push_back(std::move(decoded));
  }
  return out;
}

std::string noTrashReason(std::string_view why) {
  return "no trash on this file system: " + std::string(why);
}

}  // namespace sizemole
