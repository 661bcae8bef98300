// Tests of the quoted form that error messages use.
#include <gtest/gtest.h>

#include <string>

#include "text/quote.h"

namespace sizemole::text {
namespace {

TEST(Quote, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"*.tmp", R"("*.tmp")"},
      {"it's a [b-c]", R"("it's a [b-c]")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\x\\y", R"("C:\\x\\y")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x01\x1b\x1f\x7f", 5), R"("\x00\x01\x1b\x1f\x7f")"},
      // Printable non-ASCII characters, combining marks included, stay.
      {"\xc3\xa4\xe6\x97\xa5\xf0\x9f\x98\x80"
       "e\xcc\x81",
       "\"\xc3\xa4\xe6\x97\xa5\xf0\x9f\x98\x80"
       "e\xcc\x81\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // a real U+FFFD is printable
      // Characters that are not printable.
      {"\xc2\x85", R"("\u0085")"},      // C1 control
      {"\xc2\xa0", R"("\u00a0")"},      // no-break space
      {"\xc2\xad", R"("\u00ad")"},      // soft hyphen
      {"\xe2\x80\x8b", R"("\u200b")"},  // zero width space
      {"\xe2\x80\xa8", R"("\u2028")"},  // line separator
      {"\xee\x80\x80", R"("\ue000")"},  // private use
      {"\xcd\xb8", R"("\u0378")"},      // unassigned
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},
      {"\xf4\x8f\xbf\xbf", R"("\U0010ffff")"},
      // Bytes that are not valid UTF-8, one escape each.
      {"a\xff"
       "b",
       R"("a\xffb")"},
      {"\xc3", R"("\xc3")"},
      {"\xe2\x82", R"("\xe2\x82")"},
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote(c.in), c.want) << testing::PrintToString(c.in);
}

TEST(AppendForTerminal, EscapesOnlyPathsThatNeedIt) {
  struct Case {
    std::string in;
    char separator;
    std::string want;
  } cases[] = {
      {"/home/ann/My Files/caf\xc3\xa9 \"1\".txt", '/', "/home/ann/My Files/caf\xc3\xa9 \"1\".txt"},
      {"/a\nb", '/', R"(/a\nb)"},
      {"/x\x1b]0;title\a", '/', R"(/x\x1b]0;title\a)"},
      {"/q\"\t", '/', R"(/q\"\t)"},              // once escaped, quotes are too
      {"/back\\slash", '/', R"(/back\\slash)"},  // a backslash is no separator here
      {"/bad\xff", '/', R"(/bad\xff)"},
      {"/rlo\xe2\x80\xae.txt", '/', R"(/rlo\u202e.txt)"},  // right-to-left override
      {"C:\\Users\\ann", '\\', "C:\\Users\\ann"},          // separators alone need nothing
      {"C:\\a\x07", '\\', R"(C:\\a\a)"},
  };
  for (const Case& c : cases) {
    std::string out = "> ";
    appendForTerminal(out, c.in, c.separator);
    EXPECT_EQ(out, "> " + c.want) << testing::PrintToString(c.in);
  }
}

}  // namespace
}  // namespace sizemole::text
