// How the program assembles the shell before its event loop runs: plugins in
// order, the shared state records, the handler of application commands and
// the setup hook; then `run` with the context. `run` never returns.
//
// What `run` does, in order: forces the X11 backend and opens the display;
// starts the plugins in the order added; creates every window of the context,
// hidden, and starts loading its page; calls the setup hook once; only then
// starts handling page calls and later starts' hand-overs (`on_activate`),
// and runs the event loop. SIGTERM (the session ending), SIGINT and SIGHUP (a
// terminal: Ctrl+C, or the terminal closing) end the program as App::exit(0)
// does, from the event loop; one that was ignored when the program started
// (under nohup, or as a script's background job) stays ignored. Application
// commands run on the command thread, one at a time in arrival order, but
// those named by `main_loop_commands`; plugin commands on the main thread.
#pragma once

#include <algorithm>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_context.h"
#include "shell/invocation.h"
#include "shell/plugin.h"
#include "shell/state_store.h"
#include "shell/threads/quit_road.h"

namespace shell {

class App;

// Runs one application command; false when the name is none of the
// application's (nothing ran, nothing settled).
using InvokeHandler = std::function<bool(Invocation&&)>;

// Called on the main thread once the windows exist; an error ends start-up.
using SetupHook = std::function<std::expected<void, std::string>(App&)>;

// The flag that lets tests drive the program: WebDriver into its webviews,
// and the other test hooks. Never given otherwise.
inline constexpr std::string_view kAutomationFlag = "--automation";

// A program to start in place of this process: its file and its whole command
// line, program name first.
struct ProgramStart {
  std::string program;
  std::vector<std::string> args;
};

// What a restart starts, given this process's command line (program name
// first), or why nothing can be started.
using RestartCommand = std::function<std::expected<ProgramStart, std::string>(const std::vector<std::string>& args)>;

class AppBuilder {
 public:
  explicit AppBuilder(std::vector<std::string> args) : args_(std::move(args)) {}

  AppBuilder& plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.add(std::move(plugin));
    return *this;
  }

  StateStore& state() { return *state_; }

  // The handler is made once the application exists (commands need it).
  AppBuilder& invoke_handler(std::function<InvokeHandler(App&)> make_handler) {
    make_invoke_handler_ = std::move(make_handler);
    return *this;
  }

  // The application commands that run on the main loop as they arrive, not
  // on the command thread: quick work on the desktop that must never wait
  // behind a slow command or the database (the paste). They must not block.
  AppBuilder& main_loop_commands(std::function<bool(std::string_view command)> which) {
    main_loop_commands_ = std::move(which);
    return *this;
  }

  AppBuilder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }

  // What the running copy does when a later start of the program hands over
  // to it (single_instance.h); main thread, after the setup hook.
  AppBuilder& on_activate(std::function<void(App&)> hook) {
    activate_ = std::move(hook);
    return *this;
  }

  // What must be done before the process ends by App::exit (the tray's Quit,
  // a page's exit, a signal) or is replaced by App::restart: called on the
  // thread that asked, which waits for it; a later exit from another thread
  // waits too. By then the command thread has stopped: the hook gets the calls
  // that were waiting there, and the name of the command that still runs
  // (threads/quit_road.h).
  using BeforeExit = shell::BeforeExit;
  AppBuilder& before_exit(BeforeExit hook) {
    before_exit_ = std::move(hook);
    return *this;
  }

  // Without one, a restart starts this program file with the same command line.
  AppBuilder& restart_command(RestartCommand command) {
    restart_command_ = std::move(command);
    return *this;
  }

  // Defined by the platform layer (src/shell/gtk). Failures end the process:
  // a display or event loop that cannot be set up with status 1 and
  // "error while running tarnwick application: ..."; a failed setup hook with
  // status 1 and "Failed to setup app: error encountered during setup hook: ...".
  [[noreturn]] void run(AppContext context);

  const std::vector<std::string>& args() const { return args_; }
  PluginRegistry& plugins() { return plugins_; }
  const std::function<InvokeHandler(App&)>& make_invoke_handler() const { return make_invoke_handler_; }
  const std::function<bool(std::string_view)>& main_loop_commands() const { return main_loop_commands_; }
  const SetupHook& setup_hook() const { return setup_; }
  const RestartCommand& restart_command() const { return restart_command_; }
  const std::function<void(App&)>& activate_hook() const { return activate_; }
  const BeforeExit& before_exit_hook() const { return before_exit_; }
  // Whether the program was started for a test (kAutomationFlag).
  bool automated() const { return std::ranges::find(args_, kAutomationFlag) != args_.end(); }
  std::shared_ptr<StateStore> shared_state() const { return state_; }

 private:
  std::vector<std::string> args_;
  PluginRegistry plugins_;
  std::shared_ptr<StateStore> state_ = std::make_shared<StateStore>();
  std::function<InvokeHandler(App&)> make_invoke_handler_;
  std::function<bool(std::string_view)> main_loop_commands_;
  SetupHook setup_;
  RestartCommand restart_command_;
  std::function<void(App&)> activate_;
  BeforeExit before_exit_;
};

}  // namespace shell
