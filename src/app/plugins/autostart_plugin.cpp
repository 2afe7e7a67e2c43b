/*
 * Maps three commands onto the launch-at-login entry and answers each within the call, with settle
 * turning a result into a resolve or a reject.
 */
#include "app/plugins/autostart_plugin.h"

namespace app {
namespace {

// A result without a value resolves with null; constexpr is needed because *result could not be
// passed on when T is void.
template <class T>
void settle(shell::Reply& reply, const errors::Result<T>& result) {
  if (!result) {
    reply.reject(result.error().message);
  } else if constexpr (std::is_void_v<T>) {
    reply.resolve(nullptr);
  } else {
    reply.resolve(*result);
  }
}

}  // namespace

bool AutostartPlugin::invoke(std::string_view command, shell::Invocation& invocation) {
  // Unknown commands are turned away before the entry is looked at, with the reply untouched.
  if (command != "is_enabled" && command != "enable" && command != "disable") return false;
  if (!entry_) {
    invocation.reply.reject("Launch at login is not available: there is no home directory");
  } else if (command == "is_enabled") {
    settle(invocation.reply, entry_->is_enabled());
  } else if (command == "enable") {
    settle(invocation.reply, entry_->enable());
  } else {
    settle(invocation.reply, entry_->disable());
  }
  return true;
}

}  // namespace app
