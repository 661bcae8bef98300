// The manual page sizemole(1), made from the manual's sections and the
// option table at build time.
#pragma once

#include <string>
#include <string_view>

namespace sizemole::docs {

// What the page says that only the build knows.
struct ManPageFacts {
  std::string date;       // of the page, YYYY-MM-DD
  std::string moduleDir;  // the installed window module's folder, absolute
  std::string dataDir;    // the installed share folder, absolute
};

// The page in man(7) markup.
std::string manPage(const ManPageFacts& facts);

// Text from the manual as roff input: the lines of `text` joined into one,
// then one sentence per line; backslashes escaped, option names in bold,
// <placeholders> in italics, and every hyphen that is not between two
// letters a minus sign.
std::string roffText(std::string_view text);

}  // namespace sizemole::docs
