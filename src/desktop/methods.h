// The methods the page may call, by name, around the search service.
#pragma once

#include <memory>

#include "desktop/service.h"
#include "desktop/shell.h"

namespace sizemole::desktop {

// Decodes each call's JSON arguments into the service method's parameters
// and encodes its result as JSON: Start, Cancel, IsRunning, DefaultWorkers,
// DefaultRoot, About, Version, Platform ({"separator", "fileManager",
// "folderPicker", "trash"}), PickRoot, RevealInExplorer, OpenInExplorer,
// Trash.
// Start takes one object whose keys ("id", "root", "top", "dirSizes",
// "workers", "skipHidden", "follow", "exclude") may each be missing or null,
// leaving the field empty, 0 or false; unknown keys are ignored. A value of
// the wrong type, a wrong number of arguments or an unknown method fails the
// call without reaching the service.
//
// Trash takes two arguments: the search's id (a string) and the paths (a
// list of strings; null for none), each a file result's "path" as the
// search's events gave it, or its "escaped" form where they carried one
// (the page sends `escaped ?? path`). It needs no display. Its answer has
// this shape whatever came of the files:
//   {"moved": 2, "bytes": 300,
//    "items": [{"path": "/a", "moved": true, "bytes": 100},
//              {"path": "/b", "moved": false, "reason": "changed since the search"},
//              ...]}
// one item per path sent, in the order sent, "path" as sent; "bytes" are
// the sizes the search saw ("moved" and "bytes" at the top count the moved
// items). Reasons are one line each, for the user: "not a result of this
// search" (also every path when the id is not that of the latest search
// that ended, and a directory result), "more than 10,000 files in one
// request" (every path), "named twice in this request", "changed since the
// search", "a link to the file the search saw: only the file itself can be
// moved", "no trash on this file system: <why>", "no Recycle Bin on this
// drive" (Windows), "cannot move it: <why>".
// Platform's "trash" names the place for the page's texts: "Trash" ("Move
// to Trash", "in Trash"), or "Recycle Bin" on Windows ("Move to Recycle
// Bin").
std::unique_ptr<MethodTable> newServiceMethods(std::shared_ptr<SearchService> service);

// The search request in `json`, one JSON value, decoded as Start decodes
// its argument. On failure `out` is left as the zero request.
Error decodeSearchRequest(std::string_view json, SearchRequest& out);

}  // namespace sizemole::desktop
