/*
 * Forwards clipboard commands to the functions given at construction. Reading and keeping answer
 * later from a callback, while writing and putting back answer before invoke returns.
 */
#include "app/plugins/clipboard_plugin.h"

#include <fmt/format.h>

#include <memory>

#include "app/plugins/plugin_call.h"
#include "core/log.h"

namespace app {

bool ClipboardPlugin::invoke(std::string_view command, shell::Invocation& invocation) {
  // The main loop stays free while another program's text is read: we may
  // be the clipboard's owner that has to answer.
  if (command == "read_text") {
    // The callback may run after invoke has returned, so it takes the reply over from the
    // invocation. The shared pointer makes the lambda copyable, which std::function requires.
    auto reply = std::make_shared<shell::Reply>(std::move(invocation.reply));
    // A failed read is not reported to the page; it resolves with the empty text.
    clipboard_.read([reply](errors::Result<std::string> text) { reply->resolve(text.value_or("")); });
  } else if (command == "write_text") {
    with_arguments(invocation, [&](const Arguments& arguments) {
      clipboard_.write(arguments.text("text"));
      invocation.reply.resolve(nullptr);
    });
  } else if (command == "keep_text") {
    auto reply = std::make_shared<shell::Reply>(std::move(invocation.reply));
    clipboard_.keep([reply](errors::Result<void> kept) {
      if (!kept) {
        logging::line(fmt::format(
            "[paste] the clipboard's text is not kept, and the paste goes on as with an empty clipboard: {}",
            kept.error().message));
      }
      // Resolves after a failure too, so the page's paste is not stopped by it.
      reply->resolve(nullptr);
    });
  } else if (command == "put_back_text") {
    invocation.reply.resolve(clipboard_.put_back());
  } else {
    return false;
  }
  return true;
}

}  // namespace app
