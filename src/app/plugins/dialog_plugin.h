// "plugin:dialog|save {options}" → the path the user chose, or null when the
// dialog was cancelled. The options: `title`, `defaultPath` (a file name, or
// a path whose folder the dialog opens in) and `filters` ([{name,
// extensions: ["opus"]}]), all optional. The dialog belongs to the calling
// page's window.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/x11/gtk/save_dialog.h"
#include "shell/app.h"
#include "shell/plugin.h"

namespace app {

// Shows the save dialog over the window (none: on its own) and answers
// through `done` on the main loop.
using SaveDialog = std::function<void(shell::Window* parent, const x11::SaveDialogOptions& options,
                                      std::function<void(std::optional<std::string> path)> done)>;

class DialogPlugin : public shell::Plugin {
 public:
  explicit DialogPlugin(SaveDialog save) : save_(std::move(save)) {}
  std::string_view name() const override { return "dialog"; }
  void start(shell::App& app) override { app_ = &app; }
  bool invoke(std::string_view command, shell::Invocation& invocation) override;

 private:
  SaveDialog save_;
  shell::App* app_ = nullptr;
};

}  // namespace app
