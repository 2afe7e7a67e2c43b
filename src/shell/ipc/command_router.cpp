/*
 * Sends each call down one of three paths: to a plugin after an access check, to the queue of
 * application commands, or to the application's handler at once. Foreign callers of application
 * commands are turned away in route, while plugin calls leave that judgement to the access check.
 */
#include "shell/ipc/command_router.h"

#include <fmt/format.h>

#include <exception>

#include "core/log.h"
#include "shell/ipc/protocol.h"

namespace shell {

void CommandRouter::route(Invocation&& invocation, const Caller& caller) const {
  if (invocation.command.starts_with(ipc::kPluginPrefix)) {
    route_plugin_command(std::move(invocation), caller);
  } else if (!caller.own_origin) {
    invocation.reply.reject(refusal::foreign_origin(invocation.command));
  } else if (parts_.runs_on_main_loop && parts_.runs_on_main_loop(invocation.command)) {
    // Reached only when the predicate is set, so whoever supplies one must supply this function
    // too: calling an empty std::function throws.
    parts_.run_application_command_now(std::move(invocation));
  } else {
    parts_.queue_application_command(std::move(invocation));
  }
}

void CommandRouter::route_plugin_command(Invocation&& invocation, const Caller& caller) const {
  const std::string key = invocation.command;
  if (auto granted = parts_.plugin_access(key, caller); !granted) {
    invocation.reply.reject(granted.error());
    return;
  }
  // Comes after the access check, so a page without the grant gets that refusal whatever its
  // arguments hold. Only the first bad key is named.
  if (!invocation.lone_surrogate_keys.empty()) {
    const std::string& argument = invocation.lone_surrogate_keys.front();
    invocation.reply.reject(refusal::invalid_argument(key, argument, refusal::kLoneSurrogate));
    return;
  }
  auto split = ipc::split_plugin_key(key);
  Plugin* plugin = split ? parts_.plugins->find(split->plugin) : nullptr;
  try {
    // A key without a bar, an unknown plugin and an invoke that returns false all end in the same
    // not_found answer.
    if (plugin && plugin->invoke(split->command, invocation)) return;
    invocation.reply.reject(refusal::not_found(key));
  } catch (const std::exception& error) {
    logging::line(fmt::format("[shell] {}", refusal::failed(key, error.what())));
    invocation.reply.reject(refusal::failed(key, error.what()));
  } catch (...) {
    logging::line(fmt::format("[shell] {}", refusal::failed(key, refusal::kUnknownException)));
    invocation.reply.reject(refusal::failed(key, refusal::kUnknownException));
  }
}

void run_application_command(const InvokeHandler& handler, Invocation&& invocation) {
  // Copied before the handler receives the invocation as an rvalue, since the answers below still
  // need the name.
  const std::string command = invocation.command;
  try {
    if (!handler(std::move(invocation))) invocation.reply.reject(refusal::not_found(command));
  } catch (const std::exception& error) {
    logging::line(fmt::format("[shell] {}", refusal::failed(command, error.what())));
    invocation.reply.reject(refusal::failed(command, error.what()));
  } catch (...) {
    logging::line(fmt::format("[shell] {}", refusal::failed(command, refusal::kUnknownException)));
    invocation.reply.reject(refusal::failed(command, refusal::kUnknownException));
  }
}

}  // namespace shell
