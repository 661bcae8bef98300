// Unicode helpers: UTF-8 coding and look-ups in the generated character tables.
#include "text/unicode.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace sizemole::text {
namespace {

struct Range {
  char32_t lo, hi;
};

// Code points lo, lo + stride, ... up to hi lower-case to themselves + delta.
struct LowerRun {
  char32_t lo, hi;
  int32_t delta;
  uint32_t stride;
};

#include "text/unicode_tables.inc"

template <size_t N>
bool inRanges(const Range (&ranges)[N], char32_t cp) {
  const Range* it = std::upper_bound(std::begin(ranges), std::end(ranges), cp,
                                     [](char32_t c, const Range& r) { return c < r.lo; });
  return it != std::begin(ranges) && cp <= std::prev(it)->hi;
}

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

constexpr Decoded kInvalid{0xFFFD, 1, false};

}  // namespace

Decoded decodeUtf8(std::string_view s, size_t pos) {
  if (pos >= s.size()) return {0xFFFD, 0, false};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data()) + pos;
  const size_t left = s.size() - pos;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1, true};
  if (b0 < 0xC2) return kInvalid;  // a continuation byte, or an overlong lead
  if (b0 < 0xE0) {
    if (left < 2 || !isContinuation(p[1])) return kInvalid;
    return {char32_t(b0 & 0x1F) << 6 | (p[1] & 0x3F), 2, true};
  }
  // The accepted range of the second byte excludes overlong forms (E0, F0),
  // surrogates (ED) and code points above U+10FFFF (F4).
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 == 0xE0) lo = 0xA0;
  if (b0 == 0xED) hi = 0x9F;
  if (b0 == 0xF0) lo = 0x90;
  if (b0 == 0xF4) hi = 0x8F;
  if (b0 < 0xF0) {
    if (left < 3 || p[1] < lo || p[1] > hi || !isContinuation(p[2])) return kInvalid;
    return {char32_t(b0 & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F), 3, true};
  }
  if (b0 > 0xF4) return kInvalid;
  if (left < 4 || p[1] < lo || p[1] > hi || !isContinuation(p[2]) || !isContinuation(p[3]))
    return kInvalid;
  return {char32_t(b0 & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 | char32_t(p[2] & 0x3F) << 6 |
              (p[3] & 0x3F),
          4, true};
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | cp >> 6));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | cp >> 12));
    out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | cp >> 18));
    out.push_back(char(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(char(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

char32_t simpleLower(char32_t cp) {
  if (cp < 0x80) return cp - U'A' < 26 ? cp + 32 : cp;
  const LowerRun* it = std::upper_bound(std::begin(kLowerRuns), std::end(kLowerRuns), cp,
                                        [](char32_t c, const LowerRun& r) { return c < r.lo; });
  if (it == std::begin(kLowerRuns)) return cp;
  const LowerRun& run = *std::prev(it);
  if (cp > run.hi || (cp - run.lo) % run.stride != 0) return cp;
  return char32_t(int32_t(cp) + run.delta);
}

bool isSpace(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= '\t' && cp <= '\r');
  return inRanges(kSpaceRanges, cp);
}

bool isPrint(char32_t cp) {
  if (cp < 0x80) return cp >= 0x20 && cp < 0x7F;
  return inRanges(kPrintRanges, cp);
}

bool isRightToLeft(char32_t cp) { return cp >= 0x590 && inRanges(kRightToLeftRanges, cp); }

void toLowerInto(std::string_view s, std::string& out) {
  out.clear();
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(char(unsigned(b - 'A') < 26 ? b + 32 : b));
      ++i;
      continue;
    }
    Decoded d = decodeUtf8(s, i);
    if (d.valid) {
      appendUtf8(out, simpleLower(d.cp));
    } else {
      out.push_back(s[i]);
    }
    i += size_t(d.width);
  }
}

std::string toLower(std::string_view s) {
  std::string out;
  toLowerInto(s, out);
  return out;
}

namespace {

// The bytes of toLower(s), one at a time.
class LowerBytes {
 public:
  explicit LowerBytes(std::string_view s) : s_(s) {}
  // The next byte (0 to 255), or -1 after the last.
  int next() {
    if (at_ < held_.size()) return static_cast<unsigned char>(held_[at_++]);
    if (pos_ >= s_.size()) return -1;
    const auto b = static_cast<unsigned char>(s_[pos_]);
    if (b < 0x80) {
      ++pos_;
      return unsigned(b - 'A') < 26 ? b + 32 : b;
    }
    Decoded d = decodeUtf8(s_, pos_);
    pos_ += size_t(d.width);
    if (!d.valid) return b;
    held_.clear();  // never longer than four bytes: no allocation
    appendUtf8(held_, simpleLower(d.cp));
    at_ = 1;
    return static_cast<unsigned char>(held_[0]);
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
  std::string held_;  // the rest of the current character's lower-cased form
  size_t at_ = 0;
};

}  // namespace

int compareLower(std::string_view a, std::string_view b) {
  // Equal bytes lower-case alike, so the comparison starts where the texts
  // first differ, moved back to the start of the character there: a
  // character starts after every ASCII byte, whatever came before it.
  const size_t common = std::min(a.size(), b.size());
  size_t d = static_cast<size_t>(std::mismatch(a.begin(), a.begin() + common, b.begin()).first -
                                 a.begin());
  if (d == a.size() && d == b.size()) return 0;
  while (d > 0 && static_cast<unsigned char>(a[d - 1]) >= 0x80) --d;
  LowerBytes la(a.substr(d)), lb(b.substr(d));
  for (;;) {
    const int x = la.next(), y = lb.next();
    if (x != y) return x < y ? -1 : 1;
    if (x < 0) return 0;
  }
}

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    Decoded d = decodeUtf8(s, 0);
    if (!d.valid || !isSpace(d.cp)) break;
    s.remove_prefix(size_t(d.width));
  }
  while (!s.empty()) {
    // Step back over continuation bytes to where the last character starts;
    // it is a space only if it decodes validly right up to the end.
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           isContinuation(static_cast<unsigned char>(s[start])))
      --start;
    Decoded d = decodeUtf8(s, start);
    if (!d.valid || start + size_t(d.width) != s.size() || !isSpace(d.cp)) break;
    s.remove_suffix(size_t(d.width));
  }
  return s;
}

}  // namespace sizemole::text
