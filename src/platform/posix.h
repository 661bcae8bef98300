// Helpers shared by the POSIX implementations of the platform seam.
#pragma once

#include <string>

#include "util/error.h"

namespace sizemole {

// The system's text for an errno value, first letter lower-cased:
// "no such file or directory".
Error posixError(int err);

// Lexical cleaning: doubled "/" collapsed, "." removed, ".." removing the
// element before it (at the root it is dropped), no trailing "/" except the
// root itself. No link is resolved.
std::string cleanPosixPath(const std::string& path);

}  // namespace sizemole
