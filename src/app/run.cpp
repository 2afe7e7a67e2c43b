#include "app/run.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "app/commands/dispatch.h"
#include "app/minimal_desktop_commands.h"
#include "app/plugins/updater_plugin.h"
#include "app/web_assets.h"
#include "core/log.h"
#include "engine/polish_state.h"
#include "engine/prompts.h"
#include "engine/recording_state.h"
#include "shell/app.h"
#include "shell/app_builder.h"
#include "shell/plugins/process_plugin.h"
#include "store/db.h"
#include "store/history.h"

namespace app {
namespace {

constexpr int kContextFailureStatus = 101;

[[noreturn]] void context_failed(std::string_view reason) {
  logging::line(fmt::format("the generated application context failed during its creation: {}", reason));
  std::fflush(nullptr);
  std::_Exit(kContextFailureStatus);
}

// What the setup step does until the desktop integration brings the rest
// (hotkeys, tray, window behaviour, first-run window).
std::expected<void, std::string> setup(shell::App& app) {
  polish::ensure_prompt_files();
  if (auto* database = app.state().get<db::Database>()) history::prune_expired(*database);
  return {};
}

}  // namespace

app_config::ApplicationContext build_context_or_exit(
    const std::function<errors::Result<app_config::ApplicationContext>()>& build) {
  try {
    auto context = build();
    if (!context) context_failed(context.error().display());
    return std::move(*context);
  } catch (const std::exception& error) {
    context_failed(error.what());
  } catch (...) {
    context_failed("unknown exception");
  }
}

shell::AppContext shell_context(const app_config::ApplicationContext& context, shell::AssetTable pages) {
  shell::AppContext shell;
  shell.name = context.config.product_name;
  shell.identifier = context.config.identifier;
  shell.version = context.config.version;
  for (const auto& spec : context.config.windows) {
    if (!spec.create_at_start) continue;
    shell.windows.push_back({
        .label = spec.label,
        .page = spec.page,
        .title = spec.title,
        .size = {spec.width, spec.height},
        .centered = spec.centered,
        .resizable = spec.resizable,
        .transparent = spec.transparent,
        .decorations = spec.decorations,
        .always_on_top = spec.always_on_top,
        .skip_taskbar = spec.skip_taskbar,
        .focus_on_map = spec.focus_when_created,
        .accept_focus = spec.focusable,
        .shadow = spec.shadow,
    });
  }
  shell.assets = pages;
  // Tests point the settings page's own cloud requests at a fake service;
  // the page takes the address only when it is plain http on the loopback.
  if (const char* cloud = std::getenv(kPageCloudBaseVariable); cloud && *cloud) {
    shell.page_values.emplace_back("__tarnwickCloudBase", cloud);
  }
  const auto& icon = context.default_window_icon;
  shell.default_window_icon = {static_cast<int>(icon.width), static_cast<int>(icon.height), icon.rgba};
  shell.plugin_access = [&acl = context.acl](std::string_view key,
                                             const shell::Caller& caller) -> std::expected<void, std::string> {
    auto origin = caller.own_origin ? app_config::PageOrigin::own()
                                    : app_config::PageOrigin::remote(std::string(caller.page_uri));
    // One webview per window: the webview carries the window's label.
    if (app_config::check_command_access(acl, key, caller.window_label, caller.window_label, origin).empty()) {
      return std::unexpected(app_config::command_not_allowed(key));
    }
    return {};
  };
  return shell;
}

void run(int argc, char** argv) {
  shell::AppBuilder builder(std::vector<std::string>(argv, argv + argc));

  // The plugins, in this order: deep links (no handler: nothing acts on a
  // link, and nothing is registered with the desktop), clipboard, global
  // shortcuts, opener, updater, process, launch at login, dialogs. The event
  // and app plugins are the shell's own.
  add_updater(builder);
  builder.plugin(std::make_unique<shell::ProcessPlugin>());

  std::shared_ptr<db::Database> database = db::init_database();
  builder.state().manage(database);
  builder.state().manage(std::make_shared<asr::RecordingState>());
  builder.state().manage(std::make_shared<polish::PolishState>());

  builder.invoke_handler([](shell::App& app) -> shell::InvokeHandler {
    auto desktop = std::make_shared<MinimalDesktopCommands>(app);
    auto context = std::make_shared<CommandContext>(CommandContext{
        .state = app.state(),
        .shell = app,
        .desktop = *desktop,
        .spawn_task = [&app](std::function<void()> task) { app.workers().post(std::move(task)); },
    });
    return [desktop, context](shell::Invocation&& invocation) {
      auto command = invocation.command;
      if (!dispatch(std::move(invocation), *context)) invocation.reply.reject(unknown_command(command));
      return true;
    };
  });
  builder.setup(setup);

  // Built on the main thread: nothing in it needs a large stack.
  static const app_config::ApplicationContext context =
      build_context_or_exit([] { return app_config::build_context(); });
  builder.run(shell_context(context, web_assets()));
}

}  // namespace app
