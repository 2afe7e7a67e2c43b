// Where a page's call goes. "plugin:<name>|<command>" keys pass the permission
// check for the caller (which grants nothing to a page of another origin) and
// go to the plugin, on the main thread, unless an argument holds a surrogate
// without its pair (an application command refuses such an argument when it
// takes it, in the order of its arguments). Every other name is an application
// command: refused from a page of another origin, else handed to the command
// thread, or run at once on the main thread when the application says it
// must not wait behind the others (the paste). No call is left unanswered:
// refusals, unknown names and exceptions all reject with a bare text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/app_builder.h"
#include "shell/app_context.h"
#include "shell/invocation.h"
#include "shell/ipc/refusals.h"
#include "shell/plugin.h"

namespace shell {

class CommandRouter {
 public:
  struct Parts {
    AccessCheck plugin_access;
    const PluginRegistry* plugins = nullptr;
    // Hands an application command to the command thread.
    std::function<void(Invocation&&)> queue_application_command;
    // The application commands that run at once instead, on the main thread
    // (run_application_command_now): quick work on the desktop that no slow
    // command or database may hold up. None when not given.
    std::function<bool(std::string_view command)> runs_on_main_loop = {};
    std::function<void(Invocation&&)> run_application_command_now = {};
  };

  explicit CommandRouter(Parts parts) : parts_(std::move(parts)) {}

  // Main thread.
  void route(Invocation&& invocation, const Caller& caller) const;

 private:
  void route_plugin_command(Invocation&& invocation, const Caller& caller) const;

  Parts parts_;
};

// On the command thread (or the main thread, for a command that runs there):
// runs the application's handler for one call and makes sure it is answered
// (unknown name, exception).
void run_application_command(const InvokeHandler& handler, Invocation&& invocation);

}  // namespace shell
