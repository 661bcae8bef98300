// The window's dialogs: the folder picker and the save dialog, each a
// GtkFileChooserDialog over the main window.
#pragma once

#include <gtk/gtk.h>

#include "desktop/shell.h"

namespace sizemole::desktop::gtk {

class FolderDialogs final : public DialogManager {
 public:
  // The dialogs stay over `parent` while they are open; null shows them on
  // their own.
  void setParent(GtkWindow* parent) { parent_ = parent; }

  // Shows the picker on the main thread and waits there for the user. From
  // the main thread itself it fails at once instead of waiting for itself.
  Error pickFolder(const FolderDialogOptions& options, std::string& chosen) override;
  // The same for the save dialog, which confirms replacing a file.
  Error saveFile(const SaveDialogOptions& options, std::string& chosen) override;

 private:
  GtkWindow* parent_ = nullptr;  // written before the main loop runs
};

}  // namespace sizemole::desktop::gtk
