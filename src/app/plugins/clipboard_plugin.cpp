#include "app/plugins/clipboard_plugin.h"

#include <memory>

#include "app/plugins/plugin_call.h"

namespace app {

bool ClipboardPlugin::invoke(std::string_view command, shell::Invocation& invocation) {
  if (command == "read_text") {
    // The main loop stays free meanwhile: we may be the clipboard's owner
    // that has to answer.
    auto reply = std::make_shared<shell::Reply>(std::move(invocation.reply));
    clipboard_.read([reply](errors::Result<std::string> text) { reply->resolve(text.value_or("")); });
  } else if (command == "write_text") {
    with_arguments(invocation, [&](const Arguments& arguments) {
      clipboard_.write(arguments.text("text"));
      invocation.reply.resolve(nullptr);
    });
  } else {
    return false;
  }
  return true;
}

}  // namespace app
