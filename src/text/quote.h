// The quoted form of a text, as error messages show it, and a path as a terminal may show it.
#pragma once

#include <string>
#include <string_view>

namespace sizemole::text {

// The text between double quotes, with \" and \\ for a quote and a
// backslash; \a \b \f \n \r \t \v for those controls; \xHH for other controls
// and for bytes that are not valid UTF-8; \uHHHH or \UHHHHHHHH for other
// characters that are not printable; printable characters unchanged.
std::string quote(std::string_view s);

// Appends a path for a terminal. A path that holds a control character,
// another character that is not printable, a byte that is not valid UTF-8,
// or a backslash that is not the path separator is written with the escapes
// of quote() but without the quotes: then every backslash in it, separators
// included, starts an escape. Any other path is written unchanged. So a
// name can neither move the cursor nor start a line of its own, and where
// the separator is "/" a backslash on the screen always starts an escape.
void appendForTerminal(std::string& out, std::string_view path, char separator);

}  // namespace sizemole::text
