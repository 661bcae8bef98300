// Writing a whole file: the one file the program writes, an export the user
// asked for.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace sizemole {

// Writes `data` as the whole content of the file at `path`, replacing a file
// that is there. The bytes go to a new file beside it first, which takes its
// place only once it is complete and on disk: a failure (a full disk, say)
// leaves what was there untouched and no partial file behind. A file that
// is replaced keeps its permissions (on Windows its attributes and access
// rights); on POSIX systems a link at `path` is followed to the file it
// names.
Error writeFileReplacing(const std::string& path, std::string_view data);

}  // namespace sizemole
