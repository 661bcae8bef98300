// The page tree (frontend/dist) built into the executable at build time.
#pragma once

#include <span>
#include <string_view>

#include "desktop/shell.h"

namespace sizemole::desktop {

// Every embedded file, sorted by path.
std::span<const Asset> pageAssets();

// The asset a request path names: "/" gives /index.html; any other path
// must match an embedded file exactly. Null for anything else.
const Asset* pageAsset(std::string_view path);

}  // namespace sizemole::desktop
