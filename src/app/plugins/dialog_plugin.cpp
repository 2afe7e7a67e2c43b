/*
 * Checks the page's options, shows the save dialog and resolves the call once the user has chosen.
 * A misfit in the options is thrown as a ShellRejection from any depth of the reading and becomes
 * a reject in with_arguments, so save_options has to run inside it.
 */
#include "app/plugins/dialog_plugin.h"

#include <fmt/format.h>

#include <memory>

#include "app/plugins/plugin_call.h"
#include "shell/ipc/refusals.h"

namespace app {
namespace {

[[noreturn]] void refuse(std::string_view key, std::string_view command, std::string_view expected) {
  throw ShellRejection{shell::refusal::invalid_argument(command, key, fmt::format("expected {}", expected))};
}

x11::SaveDialogOptions save_options(std::string_view command, const nlohmann::json& args) {
  // Stands in for options that are absent or null. Being static, it outlives the reference bound
  // to it below, and both branches are const lvalues, so the page's JSON is not copied.
  static const nlohmann::json kNone = nlohmann::json::object();
  auto found = args.find("options");
  const nlohmann::json& options = found == args.end() || found->is_null() ? kNone : *found;
  if (!options.is_object()) refuse("options", command, "an object");
  Arguments read(command, options);
  x11::SaveDialogOptions dialog{.title = read.optional_text("title"),
                                .default_path = read.optional_text("defaultPath")};
  if (auto filters = options.find("filters"); filters != options.end() && !filters->is_null()) {
    if (!filters->is_array()) refuse("filters", command, "an array");
    for (const auto& filter : *filters) {
      if (!filter.is_object()) refuse("filters", command, "an array of objects");
      // Each filter gets a reader of its own, so a missing or misfitting name or extensions is
      // refused like any other argument.
      Arguments fields(command, filter);
      dialog.filters.push_back({fields.text("name"), fields.texts("extensions")});
    }
  }
  return dialog;
}

}  // namespace

bool DialogPlugin::invoke(std::string_view command, shell::Invocation& invocation) {
  if (command != "save") return false;
  with_arguments(invocation, [&](const Arguments&) {
    // The options are read before the reply is moved out: a refusal thrown here still needs
    // invocation.reply to reject with.
    auto options = save_options(invocation.command, invocation.args);
    auto reply = std::make_shared<shell::Reply>(std::move(invocation.reply));
    // app_ is set by start, which therefore has to run before the first call.
    save_(app_->window(invocation.window_label), options, [reply](std::optional<std::string> path) {
      reply->resolve(path ? nlohmann::ordered_json(*path) : nlohmann::ordered_json(nullptr));
    });
  });
  return true;
}

}  // namespace app
