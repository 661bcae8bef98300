// The shell interface over the native window (page_window.h).
#pragma once

#include "desktop/gtk/page_window.h"
#include "desktop/shell.h"

namespace sizemole::desktop::gtk {

class GtkShell final : public Shell {
 public:
  // GTK must be initialised on this thread, which is to call run().
  explicit GtkShell(const ShellConfig& config) : window_(new PageWindow(config)) {}
  // Callable from any thread, also while the process ends and searches
  // still emit: the window itself is shut, never freed.
  ~GtkShell() override { window_->shutDown(); }

  bool Emit(std::string_view name, std::string payloadJson) override {
    return window_->Emit(name, std::move(payloadJson));
  }
  DialogManager* dialogs() override { return window_->dialogs(); }
  void openWindow(const WindowOptions& options) override { window_->openWindow(options); }
  Error openURL(const std::string& url) override { return window_->openURL(url); }
  Error run() override { return window_->run(); }

 private:
  PageWindow* window_;  // deliberately never deleted
};

}  // namespace sizemole::desktop::gtk
