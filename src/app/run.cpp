#include "app/run.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/commands/dispatch.h"
#include "app/commands/quit.h"
#include "app/desktop/settings_window.h"
#include "app/leftovers.h"
#include "app/plugins/autostart_plugin.h"
#include "app/plugins/clipboard_plugin.h"
#include "app/plugins/dialog_plugin.h"
#include "app/plugins/opener_plugin.h"
#include "app/plugins/plugin_call.h"
#include "app/plugins/updater_plugin.h"
#include "app/web_assets.h"
#include "app/x11_session.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/paths.h"
#include "engine/native/library_log.h"
#include "engine/polish/polish_state.h"
#include "engine/prompts/prompts.h"
#include "engine/session/recording_state.h"
#include "platform/autostart.h"
#include "platform/linux/x11/gtk/clipboard_text.h"
#include "platform/linux/x11/gtk/message_dialog.h"
#include "platform/linux/x11/gtk/save_dialog.h"
#include "platform/linux/x11/services/url_launcher.h"
#include "shell/app.h"
#include "shell/app_builder.h"
#include "shell/gtk/webview_window.h"
#include "shell/ipc/refusals.h"
#include "shell/plugins/process_plugin.h"
#include "shell/single_instance.h"
#include "store/data_dir_lock.h"
#include "store/db.h"
#include "store/history.h"
#include "store/http_get.h"
#include "updater/linux/installation.h"

namespace app {
namespace {

constexpr int kContextFailureStatus = 101;
// How long a quit (or a restart's quit) may take: for the stores that were
// waiting, the dictations being transcribed, a command that holds the
// database, and another program that has it open; longer than a save takes,
// short enough that a quit still feels like one.
constexpr std::chrono::milliseconds kQuitWaitForCommand{3000};

[[noreturn]] void context_failed(std::string_view reason) {
  logging::line(fmt::format("the generated application context failed during its creation: {}", reason));
  std::fflush(nullptr);
  std::_Exit(kContextFailureStatus);
}

// Launch at login starts the launcher of an installed copy (so it survives
// updates), else this program file.
std::optional<autostart::LaunchAtLogin> launch_at_login(const app_config::ApplicationContext& context) {
  auto file = autostart::entry_file(context.config.identifier);
  if (!file) return std::nullopt;
  return autostart::LaunchAtLogin(
      *file, {context.config.product_name, updater::program_to_start(), {std::string(desktop::kAutostartFlag)}});
}

// The native save dialog over a window of the shell.
void show_save_dialog(shell::Window* parent, const x11::SaveDialogOptions& options,
                      std::function<void(std::optional<std::string>)> done) {
  auto* window = dynamic_cast<shell::gtk::WebviewWindow*>(parent);
  GtkWidget* toplevel = window ? gtk_widget_get_toplevel(GTK_WIDGET(window->webview())) : nullptr;
  x11::show_save_dialog(toplevel ? GTK_WINDOW(toplevel) : nullptr, options, std::move(done));
}

// The program's name on the desktop session's bus, which one copy holds.
// Tests start copies side by side on one bus, each with a home of its own: a
// copy started for a test is the one copy of its home.
std::string single_instance_id(const app_config::ApplicationContext& context, const shell::AppBuilder& builder) {
  if (!builder.automated()) return context.config.identifier;
  std::string home = paths::home_dir().value_or("").string();
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, home.c_str(), -1);
  std::string id = fmt::format("{}.test_{}", context.config.identifier, std::string_view(digest).substr(0, 16));
  g_free(digest);
  return id;
}

// Started from the menu or at login, a program that ends before any window
// exists would say nothing a user sees: its reason also goes into a plain
// dialog (when there is a display).
void show_start_failure(const app_config::ApplicationContext& context, const std::string& reason) {
  x11::show_error_message(context.config.product_name, fmt::format("{} cannot start", context.config.product_name),
                          reason);
}

// A second start hands over to the copy that runs (which shows its settings
// window) and ends here, before it touches the data directory. A copy that
// holds the name but does not answer may still use that directory: this
// start ends too, and says why.
void hand_over_to_a_running_copy(const app_config::ApplicationContext& context, const std::string& id) {
  auto claimed = shell::single_instance::claim(id);
  if (claimed && *claimed == shell::single_instance::Claim::first) return;
  if (claimed) {
    logging::line("Tarnwick is running already: its settings window comes forward");
  } else {
    logging::line(fmt::format("{} cannot start: {}", context.config.product_name, claimed.error()));
    logging::flush();
    show_start_failure(context, claimed.error());
  }
  logging::flush();
  std::_Exit(claimed ? 0 : 1);
}

// A command's task on a thread of its own: tasks that wait long (a retry, a
// model load, a download) never keep a quick one (the audio devices) waiting
// for a worker. A thread that cannot be made throws, and the page hears why.
void start_thread_for_task(std::function<void()> task) {
  std::thread([task = std::move(task)] {
    try {
      task();
    } catch (...) {
      logging::line("[commands] a task failed: " + errors::current_exception_text());
    }
  }).detach();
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

shell::AppContext shell_context(const app_config::ApplicationContext& context, shell::AssetTable pages,
                                bool test_run) {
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
  if (const char* cloud = std::getenv(kPageCloudBaseVariable); test_run && cloud && *cloud) {
    shell.page_values.emplace_back("__tarnwickCloudBase", cloud);
  }
  const auto& icon = context.default_window_icon;
  shell.default_window_icon = {static_cast<int>(icon.width), static_cast<int>(icon.height), icon.rgba};
  shell.plugin_access = [&acl = context.acl](std::string_view key,
                                             const shell::Caller& caller) -> std::expected<void, std::string> {
    if (caller_grants(acl, key, caller).empty()) return std::unexpected(app_config::command_not_allowed(key));
    return {};
  };
  return shell;
}

void run(int argc, char** argv) {
  // Before any thread that could load a model runs: the model libraries'
  // own lines go through the log from the first one.
  native_log::route();
  // Built first, on the main thread (nothing in it needs a large stack): the
  // plugins take their identity and permission set from it.
  static const app_config::ApplicationContext context =
      build_context_or_exit([] { return app_config::build_context(); });
  shell::AppBuilder builder(std::vector<std::string>(argv, argv + argc));
  hand_over_to_a_running_copy(context, single_instance_id(context, builder));
  // A test points the cloud client at a service of its own on this machine.
  if (builder.automated()) http::allow_plain_http_to_this_machine();
  // Made once the shell runs; run() never returns, so it lives as long as
  // the process.
  std::unique_ptr<X11Session> desktop;

  // The plugins, in this order: deep links (no handler: nothing acts on a
  // link, and nothing is registered with the desktop), clipboard, global
  // shortcuts (the setup step's hotkeys; the pages register none), opener,
  // updater, process, launch at login, dialogs. The event, app and window
  // plugins are the shell's own.
  builder.plugin(std::make_unique<ClipboardPlugin>(ClipboardText{
      .read = [](auto done) { x11::read_clipboard_text(x11::kClipboardReadBound, std::move(done)); },
      .write = x11::write_clipboard_text,
      .keep = [](auto done) { x11::keep_clipboard_text(x11::kClipboardReadBound, std::move(done)); },
      .put_back = [] { return x11::put_back_kept_text() == x11::KeptText::put_back; },
  }));
  builder.plugin(std::make_unique<OpenerPlugin>(context.acl, x11::open_url));
  add_updater(builder);
  builder.plugin(std::make_unique<shell::ProcessPlugin>());
  builder.plugin(std::make_unique<AutostartPlugin>(launch_at_login(context)));
  builder.plugin(std::make_unique<DialogPlugin>(show_save_dialog));

  std::shared_ptr<db::Database> database = db::init_database([](const std::string& message) {
    // This copy only says why it ends: a start meanwhile is not handed over
    // to it (nothing of it would come forward) but starts on its own.
    shell::single_instance::release();
    show_start_failure(context, message);
  });
  // Held until the process ends. Copies in other desktop sessions with the
  // same home are not handed over to this one: the data directory's lock
  // tells whether one runs.
  auto data_dir_lock = data_dir::Lock::take(database->file.parent_path());
  // What the last run left when it ended in the middle of a write, while
  // nothing is written or dictated yet; then other copies may start beside.
  remove_leftovers(*database, data_dir_lock, autostart::entry_file(context.config.identifier));
  data_dir_lock.share();
  builder.state().manage(database);
  // The command table's context, once the shell has made the handler.
  std::shared_ptr<CommandContext> commands;
  // Quitting (and restarting) stores what waited for the command thread and
  // the dictations still being transcribed, then puts the history into the
  // database file itself, once no command writes; a command that takes long
  // does not hold the quit.
  builder.before_exit([database, &commands](shell::CommandsAtQuit& left) -> std::shared_ptr<void> {
    // Held until the process ends: no command writes after the checkpoint,
    // and no dictation's result goes to the pages.
    return std::make_shared<HeldAtQuit>(finish_before_exit(left, commands.get(), *database, kQuitWaitForCommand));
  });
  builder.state().manage(std::make_shared<asr::RecordingState>());
  builder.state().manage(std::make_shared<polish::PolishState>());

  builder.invoke_handler([&desktop, &commands](shell::App& app) -> shell::InvokeHandler {
    // The shell has opened the display by now.
    desktop = X11Session::open(app);
    if (!desktop) {
      logging::line(
          "error while running tarnwick application: cannot open the X11 display for the desktop services");
      app.exit(1);
    }
    commands = std::make_shared<CommandContext>(CommandContext{
        .state = app.state(),
        .shell = app,
        .desktop = desktop->desktop(),
        .spawn_task = start_thread_for_task,
    });
    return [context = commands](shell::Invocation&& invocation) {
      auto command = invocation.command;
      if (!dispatch(std::move(invocation), *context)) invocation.reply.reject(shell::refusal::not_found(command));
      return true;
    };
  });
  // The paste runs as it arrives: no command before it holds it up.
  builder.main_loop_commands(runs_on_main_loop);
  // A later start of the program: the settings window, as the tray's Settings item shows it.
  builder.on_activate([](shell::App& app) { desktop::show_settings_window(app, "settings"); });
  builder.setup([&desktop](shell::App&) -> std::expected<void, std::string> {
    auto done = desktop->desktop().setup({polish::ensure_prompt_files, history::prune_expired});
    if (!done) return std::unexpected(done.error().display());
    return {};
  });

  builder.run(shell_context(context, web_assets(), builder.automated()));
}

}  // namespace app
