// The running application as the backend, the plugins and the setup hook see
// it. Beyond the engine's `AppShell` (events to every page, showing a window,
// activating the application) it offers events to one window, the main loop,
// the windows by label, monitors and pointer, the worker pool, and the end of
// the process.
//
// Threads: `emit`, `emit_to`, `post`, `run_on_main`, `workers`, `exit` and
// `restart` may be called from any thread; everything that touches a window,
// a monitor or the pointer belongs on the main thread.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_shell.h"
#include "shell/app_context.h"
#include "shell/state_store.h"
#include "shell/threads/thread_pool.h"
#include "shell/window.h"

namespace shell {

class App : public AppShell {
 public:
  virtual StateStore& state() = 0;
  virtual const AppContext& context() const = 0;
  // The command line as the process got it, program name first.
  virtual const std::vector<std::string>& args() const = 0;

  // Events. `emit` (from EventSink) reaches every window, `emit_to` the window
  // with this label; both only reach pages that listen to the event. Events
  // and channel messages arrive in the order they were sent, from any thread.
  virtual void emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) = 0;

  // The main loop. `post` queues a task and returns; tasks run in the order
  // posted. `run_on_main` runs the task and waits for it (at once when called
  // on the main thread).
  virtual void post(std::function<void()> task) = 0;
  virtual void run_on_main(const std::function<void()>& task) = 0;
  virtual bool on_main_thread() const = 0;

  // Main thread: the window with this label, or null.
  virtual Window* window(std::string_view label) = 0;
  // Main thread: every monitor, and where the pointer is (logical points).
  virtual std::vector<Monitor> monitors() = 0;
  virtual std::optional<Point> pointer_position() = 0;

  // Long tasks of the plugins, side by side (an update's download).
  virtual ThreadPool& workers() = 0;

  // Ends the process with this status: stops the command thread, runs the
  // application's before-exit hook with the calls that were still waiting
  // there (AppBuilder::before_exit), flushes the standard streams, then a
  // quick exit that runs no static destructors (worker threads may still be
  // inside the engine).
  [[noreturn]] virtual void exit(int status) = 0;
  // Replaces this process by a fresh start of the program: the one the
  // application chose (AppBuilder::restart_command), or else this program file
  // with the same command line. It takes the road of `exit` first (the
  // before-exit hook), gives up the application's name on the session bus,
  // and passes nothing open to the new program. Returns only when the
  // program cannot be started, with the reason; this process then carries on
  // as before (the road taken back: threads/quit_road.h).
  [[nodiscard]] virtual std::string restart() = 0;
};

}  // namespace shell
