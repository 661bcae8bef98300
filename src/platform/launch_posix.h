// The parts of starting desktop programs on Linux that tests check directly.
#pragma once

#include <string>
#include <string_view>

namespace sizemole {

// The file:// URI of an absolute path: every byte but ASCII letters, digits,
// "-", ".", "_", "~" and "/" percent-encoded ("/a b,c" gives
// "file:///a%20b%2Cc"), so the URI holds no blank, comma or quote and
// nothing a D-Bus or GVariant argument syntax would split at.
std::string fileURI(std::string_view absolutePath);

}  // namespace sizemole
