// The native window on Linux: GTK 3 with a WebKitGTK web view holding the
// search page.
//
// Threads. The thread that creates the shell has initialised GTK and is the
// main thread: it builds the window and runs the main loop in run(). Every
// GTK and WebKit call happens there. The page's method calls are taken off
// it at once and run on a pool thread each, so a slow method (a walk that
// starts, a folder picker waiting for the user) never stops the window; the
// reply comes back through the script queue. Events come from any thread
// into the same queue, which the main loop drains in order. The folder
// picker is shown by the main loop while its caller waits.
//
// Ending. Closing the window ends run() with no error, whatever is still
// running on other threads; a web view whose process died ends it with an
// error. The shell must outlive every thread that may still call Emit or a
// dialog: the program keeps it until the process ends.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <string>

#include "desktop/gtk/folder_dialog.h"
#include "desktop/gtk/script_queue.h"
#include "desktop/shell.h"

namespace sizemole::desktop::gtk {

class GtkShell final : public Shell {
 public:
  // GTK must be initialised on this thread. `config.methods` and the asset
  // tree outlive the shell.
  explicit GtkShell(const ShellConfig& config);
  ~GtkShell() override;

  bool Emit(std::string_view name, std::string payloadJson) override;
  DialogManager* dialogs() override { return &dialogs_; }
  void openWindow(const WindowOptions& options) override;
  Error openURL(const std::string& url) override;
  Error run() override;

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
