// Windows paths: UTF-8 and UTF-16, lexical cleaning, the \\?\ form.
#include "platform/windows_path.h"

#include <vector>

#include "platform/path.h"

namespace sizemole::win {
namespace {

// Converts path text between UTF-8 and UTF-16 and rewrites Windows paths without asking the
// system. cleanWindowsPath splits off the volume, folds the remaining elements one by one through
// foldPathElement and joins what is left. extendedPath looks for backslashes only, so a path with
// slashes must go through cleanWindowsPath first; it then picks a prefix and converts the rest
// with utf8ToUtf16.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The length of the leading element of `s` (up to a separator or the end).
size_t elementLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && !isSeparator(s[n])) ++n;
  return n;
}

}  // namespace

void utf16ToUtf8(const char16_t* text, size_t length, std::string& out) {
  out.clear();
  out.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    char32_t c = text[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. A surrogate without its partner, also at
    // the very end, skips this and takes the three-byte branch of appendUtf8.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    appendUtf8(out, c);
  }
}

std::string utf16ToUtf8(std::u16string_view text) {
  std::string out;
  utf16ToUtf8(text.data(), text.size(), out);
  return out;
}

std::u16string utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    size_t extra = 0;
    char32_t cp = 0;
    // Bytes that match no range, such as a stray continuation byte or C0, keep extra at 0 and so
    // count as invalid.
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      cp = b & 0x07;
    }
    // Also false for a sequence cut off by the end of the text, which keeps the loop below within
    // bounds.
    bool ok = extra > 0 && i + extra < s.size();
    for (size_t k = 1; ok && k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms and values beyond U+10FFFF are invalid; surrogates are
    // let through (see utf16ToUtf8).
    if (ok && ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))))
      ok = false;
    if (!ok) {
      out.push_back(0xFFFD);
      // Only one byte is consumed, so decoding resumes at the next: E2 82 41 gives two U+FFFD and
      // then "A".
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += extra + 1;
  }
  return out;
}

std::string cleanWindowsPath(std::string_view path) {
  // The volume: copied as it is (separators made "\"), never removed by "..".
  std::string volume;
  std::string_view rest;
  bool rooted = false;
  // Splits path after n bytes; n must not exceed its size, or substr throws.
  auto take = [&](size_t n) {
    for (char c : path.substr(0, n)) volume.push_back(isSeparator(c) ? '\\' : c);
    rest = path.substr(n);
  };
  if (path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) &&
      (path[2] == '?' || path[2] == '.') && isSeparator(path[3])) {
    // A device path: \\?\C:, \\?\UNC\server\share or \\?\name.
    std::string_view after = path.substr(4);
    size_t n = elementLength(after);
    if (n == 3 && (after.substr(0, 3) == "UNC" || after.substr(0, 3) == "unc")) {
      // The clamp covers a bare \\?\UNC, where after has only three characters. For
      // UNC\server\share\x, server is 6, at is 10 and n becomes 16, just before \x.
      size_t server = elementLength(after.substr(4 > after.size() ? after.size() : 4));
      size_t at = 4 + server;
      size_t share = at < after.size() ? elementLength(after.substr(at + 1)) : 0;
      n = at < after.size() ? at + 1 + share : after.size();
    }
    take(4 + n);
    rooted = true;
  } else if (path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1])) {
    // A share: \\server\share.
    size_t server = elementLength(path.substr(2));
    size_t at = 2 + server;
    // For \\server\share\x, at is 8 and n is 14; without a share, the whole path is the volume.
    size_t n = at < path.size() ? at + 1 + elementLength(path.substr(at + 1)) : path.size();
    take(n);
    rooted = true;
  } else if (path.size() >= 2 && isDriveLetter(path[0]) && path[1] == ':') {
    take(2);
    // C:x stays unrooted, so no backslash is put after the drive, which would change its meaning.
    rooted = !rest.empty() && isSeparator(rest[0]);
  } else {
    rest = path;
    rooted = !rest.empty() && isSeparator(rest[0]);
  }
  // The parts are views into the caller's path, not copies.
  std::vector<std::string_view> parts;
  while (!rest.empty()) {
    size_t n = elementLength(rest);
    std::string_view part = rest.substr(0, n);
    // Drops one separator, so a doubled one yields an empty part for foldPathElement.
    rest = n < rest.size() ? rest.substr(n + 1) : std::string_view();
    foldPathElement(parts, part, rooted);
  }

  std::string out = std::move(volume);
  if (rooted) out.push_back('\\');
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back('\\');
    out.append(parts[i]);
  }
  if (out.empty()) out.push_back('.');
  return out;
}

std::u16string extendedPath(std::string_view path) {
  std::string_view prefix;
  std::string_view rest = path;
  // This test must come before the share test: a device path also starts with two backslashes and
  // would get the UNC prefix.
  if (path.size() >= 4 && path[0] == '\\' && path[1] == '\\' &&
      (path[2] == '?' || path[2] == '.') && path[3] == '\\') {
    // Already a device path.
  } else if (path.size() >= 3 && path[0] == '\\' && path[1] == '\\') {
    prefix = "\\\\?\\UNC\\";
    // The prefix replaces the two leading backslashes.
    rest = path.substr(2);
  } else if (path.size() >= 3 && isDriveLetter(path[0]) && path[1] == ':' && path[2] == '\\') {
    prefix = "\\\\?\\";
  }
  std::u16string out = utf8ToUtf16(rest);
  // The prefix is ASCII, so each char is one UTF-16 unit.
  out.insert(out.begin(), prefix.begin(), prefix.end());
  return out;
}

}  // namespace sizemole::win
