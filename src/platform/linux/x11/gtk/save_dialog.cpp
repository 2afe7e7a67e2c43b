/*
 * Builds a native save chooser from the options, shows it without blocking, and reports the
 * outcome through a callback. The dialog and a heap copy of the callback stay alive until the
 * response signal arrives, and its handler releases both.
 */
#include "platform/linux/x11/gtk/save_dialog.h"

#include <filesystem>
#include <memory>

namespace x11 {

void show_save_dialog(GtkWindow* parent, const SaveDialogOptions& options,
                      std::function<void(std::optional<std::string> path)> done) {
  using Done = std::function<void(std::optional<std::string>)>;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      options.title ? options.title->c_str() : "Save File", parent, GTK_FILE_CHOOSER_ACTION_SAVE,
      "_Save", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  if (options.default_path) {
    std::filesystem::path path = *options.default_path;
    std::error_code error;
    // The overload with an error code keeps an unreadable path from throwing; it then counts as no
    // folder. For "/tmp/a.txt" the dialog opens in /tmp with "a.txt" proposed, while a bare
    // "a.txt" sets the name alone.
    if (std::filesystem::is_directory(path, error)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else {
      if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), error)) {
        gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
      }
      gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
    }
  }
  for (const FileFilter& filter : options.filters) {
    GtkFileFilter* file_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(file_filter, filter.name.c_str());
    for (const std::string& extension : filter.extensions) {
      gtk_file_filter_add_pattern(file_filter, ("*." + extension).c_str());
    }
    // The chooser takes over the filter's floating reference, so nothing is released here.
    gtk_file_chooser_add_filter(chooser, file_filter);
  }
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                     // Takes ownership of the callback allocated at connect time, freeing it once
                     // it has run.
                     std::unique_ptr<Done> done(static_cast<Done*>(data));
                     std::optional<std::string> path;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // Null when the choice has no local path, which is then reported as none,
                       // like a cancel.
                       if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
                         path = file;
                         g_free(file);
                       }
                     }
                     g_object_unref(native);
                     (*done)(std::move(path));
                   }),
                   new Done(std::move(done)));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace x11
