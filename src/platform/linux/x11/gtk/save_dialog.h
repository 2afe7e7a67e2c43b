// The native "save as" file chooser for the pages: a proposed file name or
// path, file-type filters, and the chosen path or none when cancelled.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace x11 {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct SaveDialogOptions {
  std::optional<std::string> title = {};
  // A file name, or a path whose folder the dialog opens in.
  std::optional<std::string> default_path = {};
  std::vector<FileFilter> filters = {};
};

// Shows the dialog over `parent` (may be null) and returns at once; `done`
// is called on the main loop with the chosen path, or none. Choosing a file
// that exists asks the user before it counts as chosen.
void show_save_dialog(GtkWindow* parent, const SaveDialogOptions& options,
                      std::function<void(std::optional<std::string> path)> done);

}  // namespace x11
