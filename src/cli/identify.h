// --identify: the one-line JSON self-description for launchers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"
#include "util/sink.h"

namespace sizemole {

// The built-in 16x16 PNG icon.
std::string_view iconPng();
// True when one argument is exactly "--identify".
bool isIdentify(const std::vector<std::string>& args);
// Writes {"name":…,"version":…,"description":…,"icon":…} and a line feed
// in one write.
Error identify(Sink& out);

}  // namespace sizemole
