// The methods the page may call, by name, around the search service.
#pragma once

#include <memory>

#include "desktop/service.h"
#include "desktop/shell.h"

namespace sizemole::desktop {

// Decodes each call's JSON arguments into the service method's parameters
// and encodes its result as JSON: Start, Cancel, IsRunning, DefaultWorkers,
// DefaultRoot, About, Version, Platform ({"separator", "fileManager",
// "folderPicker"}), PickRoot, RevealInExplorer, OpenInExplorer.
// Start takes one object whose keys ("id", "root", "top", "dirSizes",
// "workers", "skipHidden", "follow", "exclude") may each be missing or null,
// leaving the field empty, 0 or false; unknown keys are ignored. A value of
// the wrong type, a wrong number of arguments or an unknown method fails the
// call without reaching the service.
std::unique_ptr<MethodTable> newServiceMethods(std::shared_ptr<SearchService> service);

// The search request in `json`, one JSON value, decoded as Start decodes
// its argument. On failure `out` is left as the zero request.
Error decodeSearchRequest(std::string_view json, SearchRequest& out);

}  // namespace sizemole::desktop
