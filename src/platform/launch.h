// Starting the desktop's own programs: the file manager and the web browser.
//
// Each function starts a program and returns at once, without waiting for
// it; the result is only the failure to start it. The path or URL always
// reaches the program as one argument of its own (never through a shell,
// never inside a command text), in a form that cannot be taken for an
// option. The started programs share no descriptor or handle of this process
// and never linger as zombies.
#pragma once

#include <string>

#include "util/error.h"

namespace sizemole {

// Whether a graphical session is there to show things in: a display on
// Linux (DISPLAY or WAYLAND_DISPLAY), always on Windows.
bool hasDesktopSession();

// Shows the entry `path` selected in the desktop's file manager (a folder
// opened on its parent where the file manager cannot select).
Error revealInFileManager(const std::string& path);

// Opens `path` with the desktop's default handler: a folder in the file
// manager.
Error openInFileManager(const std::string& path);

// Opens `url` (http or https) in the user's default web browser.
Error openInBrowser(const std::string& url);

// Opens `url` (http or https) as a window of its own where the system has a
// way: Microsoft Edge's app mode (msedge --app=URL) on Windows when Edge is
// installed; otherwise, and on other systems, as openInBrowser does.
Error openAppWindow(const std::string& url);

}  // namespace sizemole
