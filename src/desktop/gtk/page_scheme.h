// The page tree served to the web view under its own URI scheme.
#pragma once

#include <webkit2/webkit2.h>

#include "desktop/shell.h"

namespace sizemole::desktop::gtk {

// The scheme and host of every page address: sizemole://app/...
inline constexpr const char* kPageScheme = "sizemole";
inline constexpr const char* kPageOrigin = "sizemole://app";

// Serves `assets` on `context` under kPageOrigin: "/" gives index.html, any
// other path must name an embedded file exactly (the query and fragment are
// ignored); everything else, another host included, is answered 404. Call
// once per context, before anything loads in it.
void servePageTree(WebKitWebContext* context, AssetLookup assets);

// True when `uri` lies inside the served tree.
bool isPageURI(const char* uri);

}  // namespace sizemole::desktop::gtk
