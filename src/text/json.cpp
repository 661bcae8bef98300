// Pieces of JSON text: strings and numbers in the forms our documents use.
#include "text/json.h"

#include <charconv>
#include <cmath>

#include "text/unicode.h"

namespace sizemole::text {

void appendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  size_t plain = 0;  // start of the run of bytes not yet copied
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\') {
      ++i;
      continue;
    }
    size_t width = 1;
    const char* escape = nullptr;
    char buf[7];
    if (b < 0x80) {
      switch (b) {
        case '"':
          escape = "\\\"";
          break;
        case '\\':
          escape = "\\\\";
          break;
        case '\b':
          escape = "\\b";
          break;
        case '\f':
          escape = "\\f";
          break;
        case '\n':
          escape = "\\n";
          break;
        case '\r':
          escape = "\\r";
          break;
        case '\t':
          escape = "\\t";
          break;
        default:
          buf[0] = '\\', buf[1] = 'u', buf[2] = '0', buf[3] = '0';
          buf[4] = kHex[b >> 4], buf[5] = kHex[b & 0xF], buf[6] = '\0';
          escape = buf;
      }
    } else {
      Decoded d = decodeUtf8(s, i);
      width = size_t(d.width);
      if (!d.valid) {
        escape = "\xEF\xBF\xBD";  // U+FFFD
      } else if (d.cp == 0x2028) {
        escape = "\\u2028";
      } else if (d.cp == 0x2029) {
        escape = "\\u2029";
      }
    }
    if (escape) {
      out.append(s, plain, i - plain);
      out += escape;
      plain = i + width;
    }
    i += width;
  }
  out.append(s, plain, s.size() - plain);
  out.push_back('"');
}

std::string formatJsonNumber(double v) {
  // JSON has no form for these; our numbers are durations and never reach it.
  if (!std::isfinite(v)) return "null";
  char buf[64];
  const double a = std::fabs(v);
  if (a == 0 || (a >= 1e-6 && a < 1e21)) {
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    (void)ec;  // below 1e21 the plain form has at most 21 integer digits
    return std::string(buf, end);
  }
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  (void)ec;
  // to_chars writes at least two exponent digits ("9.99e-07"); drop the
  // leading zeros of the exponent.
  std::string out(buf, end);
  size_t e = out.find('e');
  size_t digits = e + 2;  // after the exponent's sign
  size_t first = out.find_first_not_of('0', digits);
  if (first != std::string::npos && first > digits) out.erase(digits, first - digits);
  return out;
}

}  // namespace sizemole::text
