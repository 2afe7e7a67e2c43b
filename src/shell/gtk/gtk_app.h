// The application on GTK 3 + WebKit2GTK: the main loop with its task queue,
// the windows of the context, the transport's routing, the command thread and
// the worker pool. `AppBuilder::run` creates one and never returns.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/app_builder.h"
#include "shell/gtk/automation.h"
#include "shell/gtk/webview_window.h"
#include "shell/ipc/command_router.h"
#include "shell/ipc/event_bus.h"
#include "shell/threads/command_thread.h"
#include "shell/threads/quit_road.h"
#include "shell/threads/task_queue.h"
#include "shell/threads/thread_pool.h"

namespace shell::gtk {

class GtkApp final : public App {
 public:
  GtkApp(AppBuilder&& builder, AppContext context);
  [[noreturn]] void run();

  // EventSink / AppShell
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override;
  bool show_and_focus_window(std::string_view label) override;
  void activate_app() override;

  // App
  StateStore& state() override { return *state_; }
  const AppContext& context() const override { return context_; }
  const std::vector<std::string>& args() const override { return args_; }
  void emit_to(std::string_view label, std::string_view event, const nlohmann::ordered_json& payload) override;
  void post(std::function<void()> task) override { main_queue_.post(std::move(task)); }
  // On the main thread the task runs at once, since waiting there for the queue would block the
  // loop that drains it. Elsewhere it is posted and the caller waits; an exception from the task
  // is rethrown to the caller.
  void run_on_main(const std::function<void()>& task) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  Window* window(std::string_view label) override { return find_window(label); }
  std::vector<Monitor> monitors() override;
  std::optional<Point> pointer_position() override;
  ThreadPool& workers() override { return workers_; }
  // Runs the quit road's before_exit, flushes the log and ends with _Exit, so no destructors run.
  [[noreturn]] void exit(int status) override;
  // Returns only when the restart failed, with the reason.
  std::string restart() override;

 private:
  WebviewWindow* find_window(std::string_view label) const;
  std::vector<WebKitWebView*> webviews() const;
  void create_windows(WebKitWebContext* web_context, const std::optional<AutomationOptions>& automation);
  void on_call(Invocation&& invocation, const Caller& caller);

  std::vector<std::string> args_;
  AppContext context_;
  std::shared_ptr<StateStore> state_;
  PluginRegistry plugins_;
  std::function<InvokeHandler(App&)> make_invoke_handler_;
  SetupHook setup_;
  RestartCommand restart_command_;
  std::function<void(App&)> activate_;
  // Set by run() after the plugins have started and before accepting_calls_ lets a page's call
  // reach the router.
  InvokeHandler invoke_handler_;

  // Taken at construction, so the object must be built on the thread that runs the main loop.
  std::thread::id main_thread_ = std::this_thread::get_id();
  TaskQueue main_queue_;
  CommandThread command_thread_{
      [this](Invocation&& invocation) { run_application_command(invoke_handler_, std::move(invocation)); }};
  // Built from command_thread_, so it must stay declared after it.
  QuitRoad quit_road_;
  ThreadPool workers_{"workers", 4};
  EventBus events_;
  // Built from context_ and a pointer to plugins_, so both must stay declared before it.
  CommandRouter router_;
  std::vector<std::unique_ptr<WebviewWindow>> windows_;

  // Calls that arrive before the setup hook has returned wait here.
  bool accepting_calls_ = false;
  // Owns copies of the label and URI, because the call is routed after on_call has returned to its
  // caller.
  struct EarlyCall {
    Invocation invocation;
    std::string label;
    std::string uri;
    bool own_origin;
  };
  // run() routes these in order of arrival once setup has succeeded, then clears them.
  std::vector<EarlyCall> early_calls_;
};

}  // namespace shell::gtk
