#include "shell/gtk/gtk_app.h"

#include <fmt/format.h>
#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <linux/close_range.h>
#include <sys/syscall.h>

#include "core/errors.h"
#include "core/log.h"
#include "shell/gtk/asset_scheme.h"
#include "shell/gtk/automation.h"
#include "shell/gtk/startup_probe.h"
#include "shell/plugins/app_plugin.h"
#include "shell/plugins/event_plugin.h"
#include "shell/plugins/window_plugin.h"
#include "shell/single_instance.h"

namespace shell {

void AppBuilder::run(AppContext context) {
  gtk::GtkApp app(std::move(*this), std::move(context));
  app.run();
}

}  // namespace shell

namespace shell::gtk {
namespace {

[[noreturn]] void fail_to_run(std::string_view reason) {
  logging::line(fmt::format("error while running tarnwick application: {}", reason));
  std::fflush(nullptr);
  std::_Exit(1);
}

// A session that ends asks its programs to quit with SIGTERM, a terminal
// with SIGINT (Ctrl+C) or SIGHUP (closed): the same end as the tray's Quit.
struct QuitSignal {
  int number;
  GtkApp* app;
};

// Whoever started the program with the signal ignored asked for that: nohup
// (SIGHUP), a script that runs it as a background job (SIGINT).
bool ignored_since_start(int number) {
  struct sigaction current {};
  return sigaction(number, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
         current.sa_handler == SIG_IGN;
}

gboolean quit_on_signal(gpointer signal) {
  auto* quit = static_cast<QuitSignal*>(signal);
  logging::line(fmt::format("[shell] SIG{}: quitting", sigabbrev_np(quit->number)));
  quit->app->exit(0);
}

gboolean drain_main_queue(gpointer queue) {
  static_cast<TaskQueue*>(queue)->drain();
  return G_SOURCE_REMOVE;
}

// Replaces this process by `start`; back here only when that failed, with
// the reason, holding the application's name again.
std::string replace_process(ProgramStart& start) {
  logging::line("[shell] restarting");
  logging::flush();
  // The new start takes the application's name on the session bus.
  single_instance::release();
  // Nothing open passes to the new program: not our display connection (its
  // key grabs would outlive us), not the database, nor a lock held for the
  // process's life, which the new start takes for itself.
  syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  std::vector<char*> argv;
  for (auto& arg : start.args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  execv(start.program.c_str(), argv.data());
  std::string reason = fmt::format("Cannot restart: {}: {}", start.program, std::strerror(errno));
  single_instance::reclaim();
  return reason;
}

GdkPixbuf* pixbuf_of(const Icon& icon) {
  if (icon.width <= 0 || icon.height <= 0 || icon.rgba.size() != std::size_t(icon.width) * icon.height * 4) {
    return nullptr;
  }
  return gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                  icon.width * 4, nullptr, nullptr);
}

}  // namespace

GtkApp::GtkApp(AppBuilder&& builder, AppContext context)
    : args_(builder.args()),
      context_(std::move(context)),
      state_(builder.shared_state()),
      plugins_(std::move(builder.plugins())),
      make_invoke_handler_(builder.make_invoke_handler()),
      setup_(builder.setup_hook()),
      restart_command_(builder.restart_command()),
      activate_(builder.activate_hook()),
      main_queue_([this] { g_idle_add_full(G_PRIORITY_DEFAULT, drain_main_queue, &main_queue_, nullptr); }),
      quit_road_(command_thread_, builder.before_exit_hook()),
      events_([this](std::string_view label, const nlohmann::ordered_json& push) {
        if (auto* window = find_window(label)) window->push(push);
      }),
      router_({.plugin_access = context_.plugin_access,
               .plugins = &plugins_,
               .queue_application_command =
                   [this](Invocation&& invocation) { command_thread_.post(std::move(invocation)); },
               .runs_on_main_loop = builder.main_loop_commands(),
               .run_application_command_now =
                   [this](Invocation&& invocation) {
                     run_application_command(invoke_handler_, std::move(invocation));
                   }}) {
  // The shell's own plugins: events between pages and backend, the version,
  // the page's own window.
  plugins_.add(std::make_unique<EventPlugin>(events_));
  plugins_.add(std::make_unique<AppPlugin>(context_.version));
  plugins_.add(std::make_unique<WindowPlugin>(*this));
}

void GtkApp::run() {
  auto automation = automation_options(args_);
  if (!automation) {
    // Only an automated test run may open the inspector's remote port.
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  // X11 only: global hotkeys, synthetic keys and window placement need it
  // (a Wayland session runs the program through XWayland).
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) fail_to_run("cannot open the X11 display (is DISPLAY set?)");
  g_set_application_name(context_.name.c_str());
  // From here on these signals no longer end the process where it stands:
  // the event loop takes them, once it runs.
  for (int number : {SIGTERM, SIGINT, SIGHUP}) {
    if (ignored_since_start(number)) {
      logging::line(
          fmt::format("[shell] SIG{} stays ignored, as it was when the program started", sigabbrev_np(number)));
      continue;
    }
    g_unix_signal_add(number, quit_on_signal, new QuitSignal{number, this});  // lives as long as the process
  }

  WebKitWebContext* web_context = webkit_web_context_get_default();
  register_asset_scheme(web_context, &context_.assets);
  if (automation) allow_automation(web_context, *this, [this] { return webviews(); });

  for (const auto& plugin : plugins_.all()) plugin->start(*this);
  if (make_invoke_handler_) invoke_handler_ = make_invoke_handler_(*this);
  if (automation && !automation->fault_command.empty()) {
    invoke_handler_ = with_injected_fault(std::move(invoke_handler_), automation->fault_command);
  }
  create_windows(web_context, automation);
  for (const auto& arg : args_) {
    if (arg.starts_with(kStartupProbeFlag) && !windows_.empty()) {
      start_startup_probe(webviews(), arg.substr(kStartupProbeFlag.size()), windows_.front()->ipc_token());
    }
  }

  if (setup_) {
    if (auto done = setup_(*this); !done) {
      logging::line(fmt::format("Failed to setup app: error encountered during setup hook: {}", done.error()));
      std::fflush(nullptr);
      std::_Exit(1);
    }
  }
  accepting_calls_ = true;
  for (auto& call : early_calls_) {
    router_.route(std::move(call.invocation), {call.label, call.uri, call.own_origin});
  }
  early_calls_.clear();
  if (activate_) single_instance::on_activated([this] { activate_(*this); });

  gtk_main();
  exit(0);
}

void GtkApp::create_windows(WebKitWebContext* web_context, const std::optional<AutomationOptions>& automation) {
  GdkPixbuf* icon = pixbuf_of(context_.default_window_icon);
  if (icon) gtk_window_set_default_icon(icon);
  std::string foreign_origin = automation ? automation->foreign_origin : "";
  for (const auto& options : context_.windows) {
    WebviewWindow::Hooks hooks{
        .on_call = [this](Invocation&& invocation, const Caller& caller) { on_call(std::move(invocation), caller); },
        .on_new_document = [this](std::string_view label) { events_.forget_page(label); },
        .post = [this](std::function<void()> task) { post(std::move(task)); },
        .extra_allowed_origin = foreign_origin,
        .page_values = context_.page_values,
    };
    windows_.push_back(
        std::make_unique<WebviewWindow>(options, web_context, automation.has_value(), icon, std::move(hooks)));
  }
  if (icon) g_object_unref(icon);
  for (const auto& window : windows_) window->load_page();
}

void GtkApp::on_call(Invocation&& invocation, const Caller& caller) {
  if (!accepting_calls_) {
    early_calls_.push_back({std::move(invocation), std::string(caller.window_label), std::string(caller.page_uri),
                            caller.own_origin});
    return;
  }
  router_.route(std::move(invocation), caller);
}

std::vector<WebKitWebView*> GtkApp::webviews() const {
  std::vector<WebKitWebView*> webviews;
  for (const auto& window : windows_) webviews.push_back(window->webview());
  return webviews;
}

WebviewWindow* GtkApp::find_window(std::string_view label) const {
  for (const auto& window : windows_) {
    if (window->label() == label) return window.get();
  }
  return nullptr;
}

void GtkApp::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  post([this, event = std::string(event), payload] { events_.emit(event, payload); });
}

void GtkApp::emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) {
  post([this, label = std::string(label), event = std::string(event), payload] {
    events_.emit_to(label, event, payload);
  });
}

void GtkApp::run_on_main(const std::function<void()>& task) {
  if (on_main_thread()) {
    task();
    return;
  }
  std::promise<void> done;
  post([&] {
    try {
      task();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  done.get_future().get();
}

bool GtkApp::show_and_focus_window(std::string_view label) {
  bool found = false;
  run_on_main([&] {
    if (auto* window = find_window(label)) {
      window->show(true);
      found = true;
    }
  });
  return found;
}

void GtkApp::activate_app() {
  // X11 knows no application apart from its windows: the one the user had in
  // front last comes to the front again.
  run_on_main([&] {
    WebviewWindow* last = nullptr;
    for (const auto& window : windows_) {
      if (window->is_visible() && window->focused_at() > 0 && (!last || window->focused_at() > last->focused_at())) {
        last = window.get();
      }
    }
    if (last) last->show(true);
  });
}

std::vector<Monitor> GtkApp::monitors() {
  std::vector<Monitor> monitors;
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    monitors.push_back({{{double(area.x), double(area.y)}, {double(area.width), double(area.height)}},
                        double(gdk_monitor_get_scale_factor(monitor)),
                        static_cast<bool>(gdk_monitor_is_primary(monitor))});
  }
  return monitors;
}

std::optional<Point> GtkApp::pointer_position() {
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return std::nullopt;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return Point{double(x), double(y)};
}

void GtkApp::exit(int status) {
  quit_road_.before_exit();
  logging::flush();
  std::_Exit(status);
}

std::string GtkApp::restart() {
  std::expected<ProgramStart, std::string> start = ProgramStart{"/proc/self/exe", args_};
  if (restart_command_) start = restart_command_(args_);
  if (!start) {
    logging::line(fmt::format("[shell] could not restart: {}", start.error()));
    return start.error();
  }
  // A quit's road first (the before-exit hook): what waited for the command
  // thread is stored before the process is replaced.
  std::string reason = quit_road_.replace([&start] { return replace_process(*start); });
  logging::line(fmt::format("[shell] could not restart: {}", reason));
  return reason;
}

}  // namespace shell::gtk
