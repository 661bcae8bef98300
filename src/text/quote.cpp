// The quoted form of a text, as error messages show it.
#include "text/quote.h"

#include <cstdint>

#include "text/unicode.h"

namespace sizemole::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Appends "\" + kind + the value in `digits` lower-case hex digits.
void appendEscape(std::string& out, char kind, uint32_t value, int digits) {
  out.push_back('\\');
  out.push_back(kind);
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHex[value >> shift & 0xF]);
}

// The short escape letter of a control character, or 0.
char shortEscape(char32_t cp) {
  switch (cp) {
    case '\a':
      return 'a';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    case '\v':
      return 'v';
    default:
      return 0;
  }
}

// Appends s with the escapes of quote(), without the quotes.
void appendEscaped(std::string& out, std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Decoded d = decodeUtf8(s, i);
    if (!d.valid) {
      appendEscape(out, 'x', static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    const char32_t cp = d.cp;
    if (cp == '"' || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (char letter = shortEscape(cp)) {
      out.push_back('\\');
      out.push_back(letter);
    } else if (cp < 0x20 || cp == 0x7F) {
      appendEscape(out, 'x', cp, 2);
    } else if (isPrint(cp)) {
      out.append(s, i, size_t(d.width));
    } else if (cp < 0x10000) {
      appendEscape(out, 'u', cp, 4);
    } else {
      appendEscape(out, 'U', cp, 8);
    }
    i += size_t(d.width);
  }
}

// Whether s holds a character that quote() escapes, other than the double
// quote and `separator`.
bool needsEscapes(std::string_view s, char separator) {
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F) {
      if (b == '\\' && separator != '\\') return true;
      ++i;
      continue;
    }
    Decoded d = decodeUtf8(s, i);
    if (!d.valid || !isPrint(d.cp)) return true;
    i += size_t(d.width);
  }
  return false;
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  appendEscaped(out, s);
  out.push_back('"');
  return out;
}

void appendForTerminal(std::string& out, std::string_view path, char separator) {
  if (needsEscapes(path, separator)) {
    appendEscaped(out, path);
  } else {
    out.append(path);
  }
}

}  // namespace sizemole::text
