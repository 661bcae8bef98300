// The window's dialogs: the folder picker and the save dialog, each a
// GtkFileChooserDialog over the main window.
#include "desktop/gtk/folder_dialog.h"

#include <future>

namespace sizemole::desktop::gtk {

namespace {

// One dialog to show: the settings of one of the two kinds, and the answer
// the waiting thread receives.
struct PickJob {
  const FolderDialogOptions* folder = nullptr;  // a folder picker
  const SaveDialogOptions* save = nullptr;      // or a save dialog
  GtkWindow* parent = nullptr;
  std::promise<std::string> chosen;
  bool answered = false;  // main thread only
};

// GTK keeps the file chooser's state in the user's settings and saves it
// when a chooser closes, hidden files included: a picker told to show them
// would turn them on in every other program's file chooser. The user's own
// value is put back once the picker is gone.
class HiddenFilesSetting {
 public:
  HiddenFilesSetting() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema =
        source != nullptr ? g_settings_schema_source_lookup(source, kSchema, TRUE) : nullptr;
    if (schema == nullptr) return;
    if (g_settings_schema_has_key(schema, kKey)) {
      settings_ = g_settings_new(kSchema);
      before_ = g_settings_get_boolean(settings_, kKey);
    }
    g_settings_schema_unref(schema);
  }
  ~HiddenFilesSetting() {
    if (settings_ == nullptr) return;
    if (g_settings_get_boolean(settings_, kKey) != before_)
      g_settings_set_boolean(settings_, kKey, before_);
    g_object_unref(settings_);
  }
  HiddenFilesSetting(const HiddenFilesSetting&) = delete;
  HiddenFilesSetting& operator=(const HiddenFilesSetting&) = delete;

 private:
  static constexpr const char* kSchema = "org.gtk.Settings.FileChooser";
  static constexpr const char* kKey = "show-hidden";
  GSettings* settings_ = nullptr;
  gboolean before_ = FALSE;
};

void answer(PickJob* job, std::string path) {
  if (job->answered) return;
  job->answered = true;
  job->chosen.set_value(std::move(path));
}

void onResponse(GtkDialog* dialog, gint response, gpointer data) {
  auto* job = static_cast<PickJob*>(data);
  std::string path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = name;
      g_free(name);
    }
  }
  // The job belongs to the waiting thread and is gone once answered: the
  // dialog lets go of it first.
  g_signal_handlers_disconnect_by_data(dialog, job);
  {
    HiddenFilesSetting keep;
    gtk_widget_destroy(GTK_WIDGET(dialog));
  }
  answer(job, std::move(path));
}

// A dialog destroyed without an answer (its parent went away) is a close.
void onDestroy(GtkWidget*, gpointer data) { answer(static_cast<PickJob*>(data), {}); }

GtkWidget* newFolderPicker(const FolderDialogOptions& o, GtkWindow* parent) {
  // GTK cannot offer files and folders in one chooser: folders win.
  GtkFileChooserAction action =
      o.chooseDirectories ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* accept = !o.buttonText.empty() ? o.buttonText.c_str()
                       : o.chooseDirectories ? "_Select"
                                             : "_Open";
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(nullptr, parent, action, "_Cancel", GTK_RESPONSE_CANCEL, accept,
                                  GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_create_folders(chooser, o.createDirectories);
  gtk_file_chooser_set_show_hidden(chooser, o.showHiddenFiles);
  gtk_file_chooser_set_select_multiple(chooser, o.multipleSelection);
  if (!o.directory.empty()) gtk_file_chooser_set_current_folder(chooser, o.directory.c_str());
  return dialog;
}

GtkWidget* newSaveDialog(const SaveDialogOptions& o, GtkWindow* parent) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      o.title.empty() ? nullptr : o.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // A file that is there is replaced only once the user has said so.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  if (!o.directory.empty()) gtk_file_chooser_set_current_folder(chooser, o.directory.c_str());
  if (!o.fileName.empty()) gtk_file_chooser_set_current_name(chooser, o.fileName.c_str());
  return dialog;
}

gboolean showOnMain(gpointer data) {
  auto* job = static_cast<PickJob*>(data);
  GtkWidget* dialog = job->folder != nullptr ? newFolderPicker(*job->folder, job->parent)
                                             : newSaveDialog(*job->save, job->parent);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(onResponse), job);
  g_signal_connect(dialog, "destroy", G_CALLBACK(onDestroy), job);
  gtk_widget_show(dialog);
  return G_SOURCE_REMOVE;
}

// Shows the job's dialog on the main thread and waits for its answer.
std::string showAndWait(PickJob& job) {
  std::future<std::string> result = job.chosen.get_future();
  // Always through the main loop: g_main_context_invoke would run it right
  // here on this thread while no loop runs.
  g_idle_add_full(G_PRIORITY_DEFAULT, showOnMain, &job, nullptr);
  return result.get();
}

}  // namespace

Error FolderDialogs::pickFolder(const FolderDialogOptions& options, std::string& chosen) {
  if (g_main_context_is_owner(g_main_context_default())) {
    return Error("the folder picker cannot be shown from the window's own thread");
  }
  PickJob job;
  job.folder = &options;
  job.parent = parent_;
  chosen = showAndWait(job);
  return {};
}

Error FolderDialogs::saveFile(const SaveDialogOptions& options, std::string& chosen) {
  if (g_main_context_is_owner(g_main_context_default())) {
    return Error("the save dialog cannot be shown from the window's own thread");
  }
  PickJob job;
  job.save = &options;
  job.parent = parent_;
  chosen = showAndWait(job);
  return {};
}

}  // namespace sizemole::desktop::gtk
