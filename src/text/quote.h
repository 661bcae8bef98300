// The quoted form of a text, as error messages show it.
#pragma once

#include <string>
#include <string_view>

namespace sizemole::text {

// The text between double quotes, with \" and \\ for a quote and a
// backslash; \a \b \f \n \r \t \v for those controls; \xHH for other controls
// and for bytes that are not valid UTF-8; \uHHHH or \UHHHHHHHH for other
// characters that are not printable; printable characters unchanged.
std::string quote(std::string_view s);

}  // namespace sizemole::text
