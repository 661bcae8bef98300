// The desktop's file manager: an entry shown selected, a folder opened.
#pragma once

#include <string>

#include "util/error.h"

namespace sizemole {

// Starts the file manager with `path` selected in its folder, and does not
// wait for it. The error is only that of starting it.
Error revealInFileManager(const std::string& path);

// Starts the file manager on `path`, and does not wait for it.
Error openInFileManager(const std::string& path);

}  // namespace sizemole
