// What the application's plugins share: the arguments of a call read as the
// command table reads them, a call whose arguments do not fit rejected with
// the command table's text (a bare string naming the key and the call), and
// the permission set's grants to the calling page.
#pragma once

#include <string_view>
#include <vector>

#include "app/commands/arguments.h"
#include "app_config/acl.h"
#include "shell/app_context.h"
#include "shell/invocation.h"

namespace app {

// The grants of a plugin command key to this page; none means refused. A
// window has one webview, which carries the window's label.
std::vector<const app_config::CommandGrant*> caller_grants(const app_config::AccessControlList& acl,
                                                           std::string_view key, const shell::Caller& caller);

template <class Body>
void with_arguments(shell::Invocation& invocation, Body&& body) {
  try {
    body(Arguments(invocation.command, invocation.args, invocation.lone_surrogate_keys));
  } catch (const ShellRejection& rejection) {
    invocation.reply.reject(rejection.text);
  }
}

}  // namespace app
