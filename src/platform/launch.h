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
// opened on its parent where the file manager cannot select; that folder
// only while it is one, as for openInFileManager).
Error revealInFileManager(const std::string& path);

// Opens the folder `path` in the file manager. Checked just before, without
// following a link: where `path` is no directory (any more), nothing is
// started and the error says so, since the system's default handler would
// open a file with its own application.
Error openInFileManager(const std::string& path);

// Opens `url` (http or https) in the user's default web browser.
Error openInBrowser(const std::string& url);

// A small page in a file that only this user can read, which sends the
// browser on to an address that holds a secret. A browser started on the
// file rather than on the address keeps the secret out of its command line,
// which every local user can read for as long as the browser runs. The
// file lies in a folder only this user can enter: $XDG_RUNTIME_DIR, else a
// folder of its own made for it (mode 0700); on Windows the user's
// temporary folder. Removed by remove() and by the destructor.
class ForwardingPage {
 public:
  ForwardingPage() = default;
  ~ForwardingPage() { remove(); }
  ForwardingPage(const ForwardingPage&) = delete;
  ForwardingPage& operator=(const ForwardingPage&) = delete;

  // Writes the page for `url` (http or https), replacing one written before.
  Error write(const std::string& url);
  // The file's absolute path; empty before write() and after remove().
  const std::string& path() const { return path_; }
  // Removes the file, and the folder made for it; safe to call any time.
  void remove();

 private:
  std::string path_;
  std::string folder_;  // the folder made for the file, or empty
};

// The forwarding page's text for `url`: a script and a refresh that replace
// the page by `url`, and a link to it. Empty for a `url` that is not an
// http or https address of printable ASCII without quotes, "<", ">" or a
// backslash (nothing the page would have to escape).
std::string forwardingPageText(const std::string& url);

// Opens `url`, an http address that holds a secret, in the user's default
// browser by way of `page`, which is written for it; with `appWindow`, as a
// window of its own where the system has a way (Microsoft Edge's app mode,
// msedge --app=, on Windows when Edge is installed). The caller keeps
// `page` while the browser may still read it, and removes it at the end.
Error openPrivatePage(const std::string& url, bool appWindow, ForwardingPage& page);

}  // namespace sizemole
