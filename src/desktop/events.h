// The events the search service sends to the page, and their payloads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "scan/result.h"

namespace sizemole::desktop {

inline constexpr std::string_view kProgressEvent = "search-progress";
inline constexpr std::string_view kResultsEvent = "search-results";
inline constexpr std::string_view kDoneEvent = "search-done";
// While a search walks: its biggest results so far (resultsPayload).
inline constexpr std::string_view kPreviewEvent = "search-preview";

// The payloads as compact JSON objects, members in this order:
// {"id","dirs","files","bytes","skipped","errors","elapsed"}
std::string progressPayload(std::string_view id, const Stats& stats, std::string_view elapsed);
// {"id","results":[{"path"[,"escaped"],"size","mod_time"[,"is_dir":true]}, ...]},
// for "search-results" and "search-preview" alike.
// "escaped" (see escapedPath) only where it differs from "path".
std::string resultsPayload(std::string_view id, std::span<const Result> results);

// The path as a terminal shows it (text::appendForTerminal): control and
// format characters, bytes that are not UTF-8 and stray backslashes as
// visible escapes. Exact where "path" is not (a JSON text cannot hold bytes
// that are not UTF-8), and one text for each path, so the page shows it and
// sends it back to name the result. False, with `out` empty, when it is the
// path unchanged.
bool escapedPath(std::string_view path, std::string& out);
// {"id","elapsed"[,"error"]}; "error" only when `error` is not empty.
std::string donePayload(std::string_view id, std::string_view elapsed, std::string_view error);

// What "search-done" tells of a search that ended without an error.
struct DoneFacts {
  bool allocated = false;          // the sizes are space on disk
  std::optional<int64_t> matched;  // entries that passed the filters, when filtered
  int64_t resultsBytes = 0;        // the results' sizes, summed
  int64_t resultsDiskBytes = 0;    // the space the results take on disk
  // The totals by extension to send (when asked), and the scanned bytes
  // their shares are taken of.
  std::optional<std::span<const ExtTotal>> extensions;
  int64_t scannedBytes = 0;
};

// {"id","elapsed","sizeKind"[,"matched"],"resultsBytes","resultsDiskBytes",
//  "lessOnDisk"[,"extensions"]}: "sizeKind" "apparent" or "allocated";
// "lessOnDisk" says whether apparent sizes are much larger than the space
// on disk (takesLessOnDisk); "extensions" as extensionRows gives them.
std::string donePayload(std::string_view id, std::string_view elapsed, const DoneFacts& facts);

// Totals by extension as a JSON array, largest first:
// [{"ext","label","files","bytes","share"}, ...]. "ext" is the extension
// as the -ext option takes it (lower case, no dot), empty for files without
// one and for the row of the extensions beyond the cap; "label" names the
// row as the command line's documents do ("mkv", "(none)", "(other)"),
// escaped as escapedPath escapes a path where it needs it; "share" is the
// row's bytes over `scannedBytes` (0 to 1), as the command line's -by-ext.
std::string extensionRows(std::span<const ExtTotal> rows, int64_t scannedBytes);

// Whether results whose apparent sizes add up to `listed` take so much less
// on disk (`onDisk`) that ranking by size misleads: more than twice as much
// listed as on disk, and at least 1 GiB apart.
bool takesLessOnDisk(int64_t listed, int64_t onDisk);

// Emits one event through the emitter in the shell holder, outside the
// holder's lock; without an emitter the event is dropped.
void emitEvent(std::string_view name, std::string payload);

}  // namespace sizemole::desktop
