// "plugin:clipboard-manager|…": the text of the desktop's clipboard.
//   read_text          → the text; "" when the clipboard holds none (an
//                        image, files, or nothing at all)
//   write_text {text}  → null; the text is the clipboard's from now on
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "shell/plugin.h"

namespace app {

// The desktop's clipboard text, as the platform reaches it on the main loop:
// `read` answers later through its callback (another program may own the
// clipboard), `write` at once.
struct ClipboardText {
  std::function<void(std::function<void(errors::Result<std::string>)> done)> read;
  std::function<void(std::string_view text)> write;
};

class ClipboardPlugin : public shell::Plugin {
 public:
  explicit ClipboardPlugin(ClipboardText clipboard) : clipboard_(std::move(clipboard)) {}
  std::string_view name() const override { return "clipboard-manager"; }
  bool invoke(std::string_view command, shell::Invocation& invocation) override;

 private:
  ClipboardText clipboard_;
};

}  // namespace app
