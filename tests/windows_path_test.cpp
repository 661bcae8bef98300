// Tests of Windows path handling: UTF-8 and UTF-16, cleaning, the \\?\ form.
// Pure functions, tested on every platform.
#include "platform/windows_path.h"

#include <gtest/gtest.h>

#include <string>

namespace sizemole::win {
namespace {

// Cleaning works on the text alone. In C:\a\..\..\b the first .. cancels a, and the second has
// nothing left above the root, so it is dropped and C:\b remains. A relative path has no root to
// stop at, so a\..\..\b keeps the unmatched step as ..\b. A trailing separator goes, except where
// it ends the volume: a bare share even gains one.
TEST(WindowsPath, CleaningKeepsTheVolumeAndItsSeparator) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"C:\\", "C:\\"},
      {"C:\\\\", "C:\\"},
      {"C:\\..", "C:\\"},
      {"C:\\a\\..\\..\\b", "C:\\b"},
      {"c:\\x\\..\\y\\", "c:\\y"},
      {"C:/a//b/./c/", "C:\\a\\b\\c"},
      {"D:\\data\\.\\.\\photos\\", "D:\\data\\photos"},
      {"C:\\a. \\b ", "C:\\a. \\b "},  // trailing dots and blanks are name characters here
      {"C:\\M\xC3\xBCll\\\xE6\x97\xA5\\..\\x", "C:\\M\xC3\xBCll\\x"},
      {"\\\\server\\share", "\\\\server\\share\\"},
      {"\\\\server\\share\\", "\\\\server\\share\\"},
      {"\\\\server\\share\\a\\..\\..", "\\\\server\\share\\"},
      {"\\\\server\\share\\dir\\\\sub\\", "\\\\server\\share\\dir\\sub"},
      {"//server/share/x", "\\\\server\\share\\x"},
      {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\b"},
      {"\\\\?\\C:", "\\\\?\\C:\\"},
      {"\\\\?\\UNC\\srv\\sh\\a\\..", "\\\\?\\UNC\\srv\\sh\\"},
      {"\\\\.\\pipe\\name", "\\\\.\\pipe\\name"},
      {"\\tmp\\x\\", "\\tmp\\x"},
      {"a\\..\\..\\b", "..\\b"},
      {"", "."},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanWindowsPath(c.in), c.want) << c.in;
}

TEST(WindowsPath, ExtendedFormAtEveryLength) {
  EXPECT_EQ(extendedPath("C:\\x"), u"\\\\?\\C:\\x");
  EXPECT_EQ(extendedPath("C:\\"), u"\\\\?\\C:\\");
  EXPECT_EQ(extendedPath("\\\\server\\share\\x"), u"\\\\?\\UNC\\server\\share\\x");
  EXPECT_EQ(extendedPath("\\\\?\\C:\\x"), u"\\\\?\\C:\\x");
  EXPECT_EQ(extendedPath("\\\\.\\pipe\\x"), u"\\\\.\\pipe\\x");
  EXPECT_EQ(extendedPath("relative\\x"), u"relative\\x");
  EXPECT_EQ(extendedPath("C:\\\xE6\x97\xA5\xE6\x9C\xAC"), u"\\\\?\\C:\\\u65E5\u672C");
  // Far beyond MAX_PATH (260): still one path the system takes literally.
  std::string deep = "C:";
  // Ten passes add 12 characters and thirty add 13, so with "C:" the path has 512.
  for (int i = 0; i < 40; ++i) deep += "\\directory-" + std::to_string(i);
  ASSERT_GT(deep.size(), 260u);
  const std::u16string wide = extendedPath(deep);
  // Bytes and UTF-16 units can be compared only because the path is pure ASCII; the 4 is the
  // prefix.
  EXPECT_EQ(wide.size(), deep.size() + 4);
  EXPECT_EQ(wide.substr(0, 6), u"\\\\?\\C:");
}

TEST(WindowsPath, Utf16AndUtf8RoundTrip) {
  const std::u16string texts[] = {
      u"",
      u"plain.txt",
      u"M\u00fcll \u65E5\u672C",
      u"smile \U0001F600",
      u"lone high \xD800 surrogate",
      u"lone low at the end \xDC00",
      u"reversed pair \xDC00\xD800",
  };
  // The trip starts from UTF-16 because the other direction loses invalid bytes to U+FFFD.
  for (const std::u16string& t : texts) EXPECT_EQ(utf8ToUtf16(utf16ToUtf8(t)), t);
  EXPECT_EQ(utf16ToUtf8(u"M\u00fcll"), "M\xC3\xBCll");
  // The surrogate pair must be joined into one four-byte sequence, not encoded as two three-byte
  // halves.
  EXPECT_EQ(utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(utf16ToUtf8(u"\xD800"), "\xED\xA0\x80");  // kept, so the name opens again
}

// Each bad byte yields its own U+FFFD, so the truncated \xE6\x97 gives two, and valid neighbours
// survive.
TEST(WindowsPath, InvalidUtf8BecomesReplacementCharacters) {
  // The first input is split in two because \xFFb would read as one hex escape.
  struct Case {
    const char* in;
    std::u16string want;
  } cases[] = {
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      {"\xC0\x80", u"\uFFFD\uFFFD"},                      // overlong NUL
      {"\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},            // overlong
      {"\xE6\x97", u"\uFFFD\uFFFD"},                      // cut short
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
      {"\x80x", u"\uFFFDx"},                              // a continuation byte alone
  };
  for (const Case& c : cases) EXPECT_EQ(utf8ToUtf16(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace sizemole::win
