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

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    Decoded d = decodeUtf8(s, i);
    if (!d.valid) {
      appendEscape(out, 'x', static_cast<unsigned char>(s[i]), 2);
      i += 1;
      continue;
    }
    const char32_t cp = d.cp;
    switch (cp) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\v':
        out += "\\v";
        break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          appendEscape(out, 'x', cp, 2);
        } else if (isPrint(cp)) {
          out.append(s, i, size_t(d.width));
        } else if (cp < 0x10000) {
          appendEscape(out, 'u', cp, 4);
        } else {
          appendEscape(out, 'U', cp, 8);
        }
    }
    i += size_t(d.width);
  }
  out.push_back('"');
  return out;
}

}  // namespace sizemole::text
