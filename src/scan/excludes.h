// Exclude patterns: shell-style names of directories a walk does not enter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace sizemole {

// Trims, drops blank entries, lower-cases and validates each pattern, in
// order. Fails with "invalid exclude pattern %q: syntax error in pattern" at
// the first malformed one.
Error compileExcludes(const std::vector<std::string>& list, std::vector<std::string>& out);

// Whether a lower-cased pattern matches the whole of a lower-cased name.
// `*` and `?` never match `sep`. A malformed pattern matches nothing.
bool matchPattern(std::string_view pattern, std::string_view name, char sep);

// Whether the pattern is well formed (every class closed and not empty, no
// missing range end).
bool validPattern(std::string_view pattern);

// True when any compiled pattern matches the directory name (case ignored).
// `scratch` is a buffer the caller keeps to avoid an allocation per call.
bool excluded(std::string_view name, const std::vector<std::string>& patterns, char sep,
              std::string& scratch);

}  // namespace sizemole
