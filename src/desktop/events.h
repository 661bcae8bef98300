// The events the search service sends to the page, and their payloads.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "scan/result.h"

namespace sizemole::desktop {

inline constexpr std::string_view kProgressEvent = "search-progress";
inline constexpr std::string_view kResultsEvent = "search-results";
inline constexpr std::string_view kDoneEvent = "search-done";

// The payloads as compact JSON objects, members in this order:
// {"id","dirs","files","bytes","skipped","errors","elapsed"}
std::string progressPayload(std::string_view id, const Stats& stats, std::string_view elapsed);
// {"id","results":[{"path"[,"escaped"],"size","mod_time"[,"is_dir":true]}, ...]}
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

// Emits one event through the emitter in the shell holder, outside the
// holder's lock; without an emitter the event is dropped.
void emitEvent(std::string_view name, std::string payload);

}  // namespace sizemole::desktop
