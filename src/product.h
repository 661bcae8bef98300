// Product constants fixed at build time.
#pragma once

namespace sizemole {

inline constexpr const char* kProductName = "sizemole";
inline constexpr const char* kVersion = "1.1.0";
inline constexpr const char* kCopyright = "(c) 2026 the sizemole developers";
inline constexpr const char* kHomePage = "https://sizemole.dev";
// Name, version, a hyphen, the copyright notice and the home page in brackets.
inline constexpr const char* kProgramLine =
    "sizemole 1.1.0 - (c) 2026 the sizemole developers (https://sizemole.dev)";

}  // namespace sizemole
