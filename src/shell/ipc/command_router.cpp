#include "shell/ipc/command_router.h"

#include <fmt/format.h>

#include <exception>

#include "core/log.h"

namespace shell {

namespace refusal {
std::string foreign_origin(std::string_view command) {
  return fmt::format("Command {} not allowed: the page is not one of the application's own", command);
}
std::string not_found(std::string_view command) { return fmt::format("command {} not found", command); }
std::string failed(std::string_view command, std::string_view reason) {
  return fmt::format("Command {} failed: {}", command, reason);
}
std::string invalid_argument(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid argument `{}` of command `{}`: {}", key, command, reason);
}
}  // namespace refusal

namespace {
constexpr std::string_view kPluginPrefix = "plugin:";
}

void CommandRouter::route(Invocation&& invocation, const Caller& caller) const {
  if (invocation.command.starts_with(kPluginPrefix)) {
    route_plugin_command(std::move(invocation), caller);
  } else if (!caller.own_origin) {
    invocation.reply.reject(refusal::foreign_origin(invocation.command));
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
  if (!invocation.lone_surrogate_keys.empty()) {
    const std::string& argument = invocation.lone_surrogate_keys.front();
    invocation.reply.reject(refusal::invalid_argument(key, argument, refusal::kLoneSurrogate));
    return;
  }
  // A granted key has the form "plugin:<name>|<command>".
  auto rest = std::string_view(key).substr(kPluginPrefix.size());
  auto bar = rest.find('|');
  Plugin* plugin = bar == std::string_view::npos ? nullptr : parts_.plugins->find(rest.substr(0, bar));
  try {
    if (plugin && plugin->invoke(rest.substr(bar + 1), invocation)) return;
    invocation.reply.reject(refusal::not_found(key));
  } catch (const std::exception& error) {
    logging::line(fmt::format("[shell] {} failed: {}", key, error.what()));
    invocation.reply.reject(refusal::failed(key, error.what()));
  } catch (...) {
    logging::line(fmt::format("[shell] {} failed", key));
    invocation.reply.reject(refusal::failed(key, "unknown exception"));
  }
}

void run_application_command(const InvokeHandler& handler, Invocation&& invocation) {
  const std::string command = invocation.command;
  try {
    if (!handler(std::move(invocation))) invocation.reply.reject(refusal::not_found(command));
  } catch (const std::exception& error) {
    logging::line(fmt::format("[shell] command {} failed: {}", command, error.what()));
    invocation.reply.reject(refusal::failed(command, error.what()));
  } catch (...) {
    logging::line(fmt::format("[shell] command {} failed", command));
    invocation.reply.reject(refusal::failed(command, "unknown exception"));
  }
}

}  // namespace shell
