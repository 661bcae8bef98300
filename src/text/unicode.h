// Unicode helpers: UTF-8 decoding, simple lower-case mapping, white space and
// printable classes, from tables generated out of the Unicode data files.
#pragma once

#include <string>
#include <string_view>

namespace sizemole::text {

// One decoded UTF-8 sequence. An invalid or truncated sequence decodes as one
// byte: valid false, cp U+FFFD, width 1. At the end of the text: valid
// false, width 0.
struct Decoded {
  char32_t cp;
  int width;
  bool valid;
};
Decoded decodeUtf8(std::string_view s, size_t pos);
void appendUtf8(std::string& out, char32_t cp);

// The Unicode simple lower-case mapping; characters without one map to
// themselves.
char32_t simpleLower(char32_t cp);
// Unicode White_Space.
bool isSpace(char32_t cp);
// Printable: letters, marks, numbers, punctuation, symbols and U+0020.
bool isPrint(char32_t cp);
// Laid out right to left, or pulling its neighbours along (bidirectional
// classes R, AL and AN): Hebrew and Arabic letters, Arabic digits, ...
bool isRightToLeft(char32_t cp);

// Lower-cases every character by the simple mapping into `out` (replacing
// its contents). Bytes that are not valid UTF-8 are copied unchanged. An
// ASCII text costs no table look-up.
void toLowerInto(std::string_view s, std::string& out);
std::string toLower(std::string_view s);
// Compares toLower(a) with toLower(b) bytewise, as memcmp-style sign, without
// building either: the lower-cased bytes are produced one character at a
// time, ASCII without a table look-up.
int compareLower(std::string_view a, std::string_view b);

// s without leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view s);

}  // namespace sizemole::text
