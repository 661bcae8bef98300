// The methods the page may call, by name, around the search service.
#pragma once

#include <memory>

#include "desktop/service.h"
#include "desktop/shell.h"

namespace sizemole::desktop {

// Decodes each call's JSON arguments into the service method's parameters
// and encodes its result as JSON: Start, Cancel, IsRunning, DefaultWorkers,
// DefaultRoot, About, Version, Platform ({"separator", "fileManager",
// "folderPicker", "saveDialog", "trash"}), PickRoot, RevealInExplorer,
// OpenInExplorer, the reporting methods and Trash below. A value of the wrong
// type, a wrong number of arguments or an unknown method fails the call
// without reaching the service.
//
// Start takes one object whose members may each be missing or null, leaving
// the field empty, 0, false or not given:
//   "id", "root", "exclude"        texts
//   "top", "workers"               whole numbers
//   "dirSizes", "skipHidden", "follow"   true or false
// and the command line's reporting options, each refused as the command
// line refuses it, with its message (see requestOptions):
//   "minSize"    text, as -min-size: "100M", "1.5G", "4096"
//   "ext"        text, as -ext: "iso,mkv,zip", any case, leading dots allowed
//   "newer"      text, as -newer: "30d", "12h", "2024-01-31", an RFC 3339 time
//   "older"      text, as -older
//   "allocated"  true: sizes are space on disk (results, counters, totals)
//   "xdev"       true: stay on the root's file system
//   "byExt"      true: "search-done" carries the totals by extension and
//                Export writes them, as -by-ext (not with "dirSizes")
// and one that asks for more in "search-done", the results unchanged:
//   "extensions" true: "search-done" carries the totals by extension too
// A member of any other name fails the call: "Start: unknown member
// \"minsize\" in the search request".
//
// What every search sends: "search-progress" and "search-results" as ever
// (under "allocated" the sizes and "bytes" are space on disk), then
// "search-done"; when it carries no "error", it carries after "elapsed"
// (events.h, DoneFacts):
//   "sizeKind"          "apparent" or "allocated"
//   "matched"           entries that passed the filters; only with a filter
//   "resultsBytes"      the results' sizes added up
//   "resultsDiskBytes"  the space the same results take on disk
//   "lessOnDisk"        true when, sizes being apparent, the results take
//                       much less on disk (less than half of resultsBytes,
//                       and at least 1 GiB less): the page's hint to tick
//                       Size on disk
//   "extensions"        under "byExt" or "extensions", the totals by
//                       extension (extensionRows: [{"ext","label","files",
//                       "bytes","share"}], largest first, at most "top" rows)
//
// The reporting methods:
//   CheckFilter(name, value)  null, or fails with the message Start would
//       give for that member alone; name "minSize", "ext", "newer" or
//       "older". For checking a field as the user types.
// and, each on a search the service keeps (one of the last four that ended
// without an error, stopped ones included):
//   Extensions(id)  the totals by extension of the search, as "extensions"
//       above; every search computes them, "byExt" or not.
//   Export(id, format)  {"fileName", "mediaType", "data"}: the bytes the
//       command line writes for the same search with -csv, -json or -html
//       (format "csv", "json", "html") and the search's own options, in
//       Base64; fileName "sizemole-2026-12-15T10-30-00.csv" (the local time
//       the search ended), mediaType for a download.
//   SaveExport(id, format)  the same bytes written to a file that the
//       shell's save dialog asks for (Platform's "saveDialog": the window):
//       the path written, or "" when the dialog was closed without a
//       choice; a failure to write fails the call with its message.
// A search that is not kept fails them: "search \"s1\" has not ended",
// "no results of search \"s1\" are kept".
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
