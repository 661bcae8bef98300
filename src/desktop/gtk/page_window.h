// The native window on Linux: GTK 3 with a WebKitGTK web view holding the
// search page, and everything that reaches it from other threads.
//
// Threads. The thread that creates it has initialised GTK and is the main
// thread: it builds the window and runs the main loop in run(). Every
// GTK and WebKit call happens there. The page's method calls are taken off
// it at once and run on a pool thread each, so a slow method (a walk that
// starts, a folder picker waiting for the user) never stops the window; the
// reply comes back through the script queue. Events come from any thread
// into the same queue, which the main loop drains in order. The folder
// picker is shown by the main loop while its caller waits.
//
// Ending. Closing the window ends run() with no error, whatever is still
// running on other threads; a web view whose process died ends it with an
// error. A page window is never freed: searches still running when the
// window closes may emit until the process is gone, and main-loop sources
// and pool threads point at it (GtkShell gives it up with shutDown()).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <string>

#include "desktop/gtk/folder_dialog.h"
#include "desktop/gtk/script_queue.h"
#include "desktop/shell.h"

namespace sizemole::desktop::gtk {

class PageWindow {
 public:
  // GTK must be initialised on this thread. `config.methods` and the asset
  // tree outlive the window.
  explicit PageWindow(const ShellConfig& config);
  PageWindow(const PageWindow&) = delete;
  PageWindow& operator=(const PageWindow&) = delete;

  // The operations of the shell interface (shell.h).
  bool Emit(std::string_view name, std::string payloadJson);
  DialogManager* dialogs() { return &dialogs_; }
  void openWindow(const WindowOptions& options);
  Error openURL(const std::string& url);
  Error run();
  // No more events or replies reach the page. Any thread; GTK is not
  // touched, the process is about to end.
  void shutDown();

 private:
  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* message,
                              gpointer self);
  static void runCall(gpointer call, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  static gboolean onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                WebKitHitTestResult* hit, gpointer self);
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     gpointer self);
  static void onDestroy(GtkWidget*, gpointer self);

  void runScript(std::string script);
  void end(Error why);

  std::string name_;
  std::string description_;
  MethodTable* methods_;
  AssetLookup assets_;
  std::string iconPng_;

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GThreadPool* calls_ = nullptr;
  ScriptQueue scripts_;
  FolderDialogs dialogs_;
  std::atomic<bool> ended_{false};
  Error runError_;  // main thread only
};

}  // namespace sizemole::desktop::gtk
