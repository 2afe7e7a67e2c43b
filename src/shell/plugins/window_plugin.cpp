/*
 * Runs a page's window commands through a table from command name to function. `invoke` finds the
 * operation first, then the calling window by its label, and resolves the reply with what the
 * operation returns.
 */
#include "shell/plugins/window_plugin.h"

#include <fmt/format.h>

#include <map>

#include "shell/app.h"

namespace shell {
namespace {

using Operation = nlohmann::ordered_json (*)(Window&);

// An operation that answers nothing.
template <void (Window::*request)()>
nlohmann::ordered_json act(Window& window) {
  (window.*request)();
  // Becomes JSON null, the answer of an operation with no result.
  return nullptr;
}

nlohmann::ordered_json toggle_maximize(Window& window) {
  // The state is read at the moment of the call, so the page need not know it.
  window.is_maximized() ? window.unmaximize() : window.maximize();
  return nullptr;
}

const std::map<std::string_view, Operation> kOperations = {
    {"hide", act<&Window::request_close>},
    {"minimize", act<&Window::minimize>},
    {"maximize", act<&Window::maximize>},
    {"unmaximize", act<&Window::unmaximize>},
    {"is_maximized", [](Window& window) -> nlohmann::ordered_json { return window.is_maximized(); }},
    {"start_dragging", act<&Window::start_dragging>},
    {"internal_toggle_maximize", toggle_maximize},
};

}  // namespace

bool WindowPlugin::invoke(std::string_view command, Invocation& invocation) {
  auto operation = kOperations.find(command);
  // Checked before the window lookup, so an unknown command leaves the reply untouched even when
  // the window is gone.
  if (operation == kOperations.end()) return false;
  Window* window = app_.window(invocation.window_label);
  if (!window) {
    invocation.reply.reject(fmt::format("window not found: {}", invocation.window_label));
    return true;
  }
  invocation.reply.resolve(operation->second(*window));
  return true;
}

}  // namespace shell
