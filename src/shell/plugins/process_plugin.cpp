/*
 * Ends or restarts the application for a page, through the `App` that `start` stores, so `start`
 * must run before the first call.
 */
#include "shell/plugins/process_plugin.h"

#include <limits>

#include "shell/app.h"
#include "shell/ipc/refusals.h"

namespace shell {

bool ProcessPlugin::invoke(std::string_view command, Invocation& invocation) {
  if (command == "exit") {
    int status = 0;
    // A missing `code` and an explicit null both leave the status at 0; 3.0 is refused, being a
    // float to the JSON parser.
    if (auto code = invocation.args.find("code"); code != invocation.args.end() && !code->is_null()) {
      if (!code->is_number_integer() || *code < std::numeric_limits<int>::min() ||
          *code > std::numeric_limits<int>::max()) {
        invocation.reply.reject(refusal::invalid_argument(invocation.command, "code", "expected an integer"));
        return true;
      }
      status = code->get<int>();
    }
    app_->exit(status);
  }
  if (command == "restart") {
    // Back here only when the program could not be started.
    invocation.reply.reject(app_->restart());
    return true;
  }
  return false;
}

}  // namespace shell
