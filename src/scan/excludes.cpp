// Exclude patterns: shell-style names of directories a walk does not enter.
//
// Syntax: "*" any run of characters, "?" one character, "[...]" a class of
// single characters and lo-hi ranges, "[^...]" its complement. There is no
// escape character. Characters are Unicode code points; a byte that is not
// valid UTF-8 is a character of its own that only matches itself.
#include "scan/excludes.h"

#include "text/quote.h"
#include "text/unicode.h"

namespace sizemole {
namespace {

// Bytes outside valid UTF-8 get code points beyond Unicode, so they compare
// equal only to the same byte and fall in no range a pattern can write.
constexpr char32_t kInvalidBase = 0x110000;

char32_t nextChar(std::string_view s, size_t& pos) {
  text::Decoded d = text::decodeUtf8(s, pos);
  pos += d.width;
  return d.valid ? d.cp : kInvalidBase + static_cast<unsigned char>(s[pos - 1]);
}

// Parses the class that starts just after "[" at pattern[pos]. On success
// sets `end` just past the closing "]" and, when `c` is given, whether the
// class matches c. False when the class is malformed.
bool matchClass(std::string_view p, size_t pos, const char32_t* c, bool& matched, size_t& end) {
  bool negate = false;
  if (pos < p.size() && p[pos] == '^') {
    negate = true;
    ++pos;
  }
  bool hit = false;
  int members = 0;
  for (;;) {
    if (pos >= p.size()) return false;  // not closed
    if (p[pos] == ']' && members > 0) {
      ++pos;
      break;
    }
    if (p[pos] == ']' || p[pos] == '-') return false;  // missing member
    char32_t lo = nextChar(p, pos);
    char32_t hi = lo;
    if (pos < p.size() && p[pos] == '-') {
      ++pos;
      if (pos >= p.size() || p[pos] == ']' || p[pos] == '-') return false;  // missing range end
      hi = nextChar(p, pos);
    }
    ++members;
    if (c && lo <= *c && *c <= hi) hit = true;
  }
  matched = hit != negate;
  end = pos;
  return true;
}

}  // namespace

bool validPattern(std::string_view p) {
  for (size_t i = 0; i < p.size();) {
    if (p[i] == '[') {
      bool unused;
      if (!matchClass(p, i + 1, nullptr, unused, i)) return false;
    } else {
      ++i;
    }
  }
  return true;
}

namespace {

// matchPattern for a pattern known to be well formed.
bool matchValid(std::string_view p, std::string_view name, char sep) {
  size_t pi = 0, ni = 0;
  // Where to resume after the last "*": the pattern just past it and the
  // name position the star's run ends at so far.
  size_t starP = std::string_view::npos, starN = 0;
  while (ni < name.size()) {
    if (pi < p.size()) {
      char pc = p[pi];
      if (pc == '*') {
        starP = ++pi;
        starN = ni;
        continue;
      }
      size_t save = ni;
      char32_t c = nextChar(name, ni);
      if (pc == '?') {
        if (c != static_cast<unsigned char>(sep)) {
          ++pi;
          continue;
        }
      } else if (pc == '[') {
        bool matched = false;
        size_t end = pi;
        matchClass(p, pi + 1, &c, matched, end);
        if (matched) {
          pi = end;
          continue;
        }
      } else {
        size_t pj = pi;
        if (nextChar(p, pj) == c) {
          pi = pj;
          continue;
        }
      }
      ni = save;
    }
    // Mismatch: let the last star take one more character, if it may.
    if (starP == std::string_view::npos) return false;
    size_t n = starN;
    if (nextChar(name, n) == static_cast<unsigned char>(sep)) return false;
    starN = n;
    ni = n;
    pi = starP;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

bool matchPattern(std::string_view p, std::string_view name, char sep) {
  return validPattern(p) && matchValid(p, name, sep);
}

Error compileExcludes(const std::vector<std::string>& list, std::vector<std::string>& out) {
  out.clear();
  for (const std::string& raw : list) {
    std::string_view trimmed = text::trimSpace(raw);
    if (trimmed.empty()) continue;
    std::string pattern = text::toLower(trimmed);
    if (!validPattern(pattern)) {
      out.clear();
      return Error("invalid exclude pattern " + text::quote(pattern) + ": syntax error in pattern");
    }
    out.push_back(std::move(pattern));
  }
  return {};
}

bool excluded(std::string_view name, const std::vector<std::string>& patterns, char sep,
              std::string& scratch) {
  if (patterns.empty()) return false;
  text::toLowerInto(name, scratch);
  for (const std::string& p : patterns)
    if (matchValid(p, scratch, sep)) return true;
  return false;
}

}  // namespace sizemole
