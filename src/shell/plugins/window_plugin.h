// "plugin:window|…": a page's operations on its own window, the one whose
// page calls (a window named among the arguments is not looked at):
//   hide                       closes the window as its close button would: it
//                              hides, unless its close handler decides otherwise
//   minimize, maximize, unmaximize
//   is_maximized               → bool
//   start_dragging             moves the window with the pointer, from the
//                              button press being handled (drag regions)
//   internal_toggle_maximize   maximises, or restores a maximised window
//                              (a double click on a drag region)
#pragma once

#include "shell/plugin.h"

namespace shell {

class WindowPlugin : public Plugin {
 public:
  explicit WindowPlugin(App& app) : app_(app) {}
  std::string_view name() const override { return "window"; }
  bool invoke(std::string_view command, Invocation& invocation) override;

 private:
  App& app_;
};

}  // namespace shell
