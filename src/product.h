// Product constants fixed at build time.
//
// The macros serve the Windows resource compiler too, which reads this file
// for the executable's version block and sees only what RC_INVOKED leaves.
#pragma once

#define SIZEMOLE_NAME "sizemole"
#define SIZEMOLE_VERSION "1.1.0"
#define SIZEMOLE_VERSION_NUMBERS 1, 1, 0, 0
#define SIZEMOLE_FILE_VERSION "1.1.0.0"
#define SIZEMOLE_COPYRIGHT "(c) 2026 the sizemole developers"
#define SIZEMOLE_HOME_PAGE "https://sizemole.dev"
#define SIZEMOLE_FILE_DESCRIPTION "sizemole - biggest files and directories (CLI + GUI)"

#ifndef RC_INVOKED
namespace sizemole {

inline constexpr const char* kProductName = SIZEMOLE_NAME;
inline constexpr const char* kVersion = SIZEMOLE_VERSION;
inline constexpr const char* kCopyright = SIZEMOLE_COPYRIGHT;
inline constexpr const char* kHomePage = SIZEMOLE_HOME_PAGE;
// Name, version, a hyphen, the copyright notice and the home page in brackets.
inline constexpr const char* kProgramLine =
    SIZEMOLE_NAME " " SIZEMOLE_VERSION " - " SIZEMOLE_COPYRIGHT " (" SIZEMOLE_HOME_PAGE ")";

}  // namespace sizemole
#endif
