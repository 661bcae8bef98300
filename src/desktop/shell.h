// The desktop shell: what holds the search page and connects it to the
// program. Two implementations sit behind this interface: the browser shell
// (a loopback HTTP server, browser_shell.cpp) and the native window on Linux
// (GTK + WebKitGTK, a module loaded at run time, src/desktop/gtk/).
//
// The native module is built by the same compiler in the same build as the
// executable and shares its C++ runtime, so the interface crosses the module
// boundary as plain C++ classes. The module must not link the program's own
// library: everything it needs of the program comes in through ShellConfig.
//
// The page speaks to whichever shell holds it through a small bridge in its
// script module:
//
//   call(method, args)  method: a SearchService method by name ("Start");
//                       args: an array of JSON values. Resolves with the
//                       JSON result, rejects with the error text.
//   on(event, handler)  handler(payload) for every event of that name, in
//                       the order the program emitted them.
//   openURL(url)        the user's default browser, outside the page.
//
// Browser shell wire form (HTTP/1.1 on 127.0.0.1; every call, the event
// stream and the goodbye carry the secret in the header field
// X-Sizemole-Secret, see browser_shell.h): POST /call/<Method> with a JSON
// array body, answered 200 {"result": <json>} or 200 {"error": "<text>"};
// GET /events, one Server-Sent Events stream ("id: <n>\nevent:
// <name>\ndata: <json>\n\n"), which a reconnecting page resumes with
// Last-Event-ID and which says "events-lost" when it cannot
// (browser_shell.h); POST /bye when the page goes away; the page opens URLs
// itself with window.open.
//
// WebKit wire form: the page posts a JSON text to
// window.webkit.messageHandlers.sizemole:
//   {"id": <number>, "method": "<Method>", "args": [...]}   a call
//   {"openURL": "<url>"}                                     open a URL
// and the shell answers by running script on the page's main thread:
//   window.__sizemole.reply(<id>, <result json or null>, <error text or null>)
//   window.__sizemole.event("<name>", <payload json>)
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

namespace sizemole::desktop {

// One file of the page tree built into the executable.
struct Asset {
  std::string_view path;         // "/index.html", "/style.css", "/assets/app.js"
  std::string_view contentType;  // "text/html; charset=utf-8", ...
  std::string_view body;
};

// The asset a request path names: "/" gives /index.html; any other path
// must match an embedded file exactly (no query, no fragment, already
// percent-decoded). Null for anything else.
using AssetLookup = const Asset* (*)(std::string_view path);

// The methods the page may call, addressed by name. Implemented by the
// program around its SearchService; the shells only pass text through.
class MethodTable {
 public:
  virtual ~MethodTable() = default;
  // Calls `method` with `argsJson`, a JSON array of its arguments. On
  // success `resultJson` receives the result as JSON text ("null" for a
  // method without one); a returned error fails the page's call with the
  // error's message (an unknown method or malformed arguments included).
  // May be called from any thread, several at once.
  virtual Error call(std::string_view method, std::string_view argsJson,
                     std::string& resultJson) = 0;
};

// Sends events to the page.
class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // Delivers the event `name` with one payload (JSON text) to the page's
  // listeners. Callable from any thread; the events emitted by one thread
  // reach the page in the order of emission. Returns false when the event
  // could not be delivered (no page listening); callers may ignore it.
  virtual bool Emit(std::string_view name, std::string payloadJson) = 0;
};

// The settings of a folder-picking dialog.
struct FolderDialogOptions {
  bool chooseDirectories = true;
  bool chooseFiles = false;
  bool createDirectories = true;
  bool showHiddenFiles = true;
  bool multipleSelection = false;
  std::string buttonText;  // empty: the system's own
  std::string directory;   // where it starts; empty: the system's choice
};

// The settings of a dialog that asks where to save a file.
struct SaveDialogOptions {
  std::string title;      // empty: the system's own
  std::string fileName;   // the name it proposes
  std::string directory;  // where it starts; empty: the system's choice
};

// Shows dialogs of the shell.
class DialogManager {
 public:
  virtual ~DialogManager() = default;
  // Shows a folder picker and blocks until the user has chosen or closed
  // it. Callable from any thread but the shell's own loop thread, which it
  // needs. On a choice `chosen` receives the folder's path; closed without
  // a choice, it receives the empty text and no error is returned.
  virtual Error pickFolder(const FolderDialogOptions& options, std::string& chosen) = 0;
  // Shows a dialog that asks for the path of a new file (confirming the
  // choice of one that exists) and blocks as pickFolder does. On a choice
  // `chosen` receives the path; closed without one, the empty text and no
  // error. Writes nothing.
  virtual Error saveFile(const SaveDialogOptions& options, std::string& chosen) = 0;
};

// The main window.
struct WindowOptions {
  std::string title;
  int width = 0;
  int height = 0;
  std::string startURL;        // "/": the page tree's index.html
  uint8_t background[4] = {};  // red, green, blue, alpha
};

// What a shell is made from.
struct ShellConfig {
  std::string name;  // application name
  std::string description;
  MethodTable* methods = nullptr;  // the bound service; outlives the shell
  AssetLookup assets = nullptr;    // the embedded page tree
  // A PNG of the program's icon for the window (may be empty).
  std::string_view iconPng;
};

class Shell : public EventEmitter {
 public:
  // The shell's dialogs, or null when it has none (the browser shell).
  virtual DialogManager* dialogs() = 0;
  // Makes the window that run() shows; called once, before run().
  virtual void openWindow(const WindowOptions& options) = 0;
  // Opens `url` in the user's default browser, outside the page.
  virtual Error openURL(const std::string& url) = 0;
  // Runs until the application ends: the window closed (native), the page
  // gone or an interrupt (browser). Returns the failure of the run, if any.
  virtual Error run() = 0;
};

}  // namespace sizemole::desktop

// The entry point of the native window module, looked up with dlsym under
// this name. Returns a new shell, or null with `*why` set to one line that
// says why none can be made (no display, say).
extern "C" {
using SizemoleCreateShellFn =
    sizemole::desktop::Shell* (*)(const sizemole::desktop::ShellConfig* config, std::string* why);
}
inline constexpr const char* kSizemoleCreateShellSymbol = "sizemole_create_gtk_shell";
