// "plugin:clipboard-manager|…": the text of the desktop's clipboard.
//   read_text          → the text; "" when the clipboard holds none (an
//                        image, files, or nothing at all) or its owner does
//                        not answer in time
//   write_text {text}  → null; the text is the clipboard's from now on
// and a paste's keeping of the user's text, which stays in the backend:
//   keep_text          → null, once the clipboard's text is kept (the empty
//                        text when it holds none, or its owner does not
//                        answer in time: the log says why)
//   put_back_text      → true when the kept text is back on the clipboard;
//                        false when other content took the pasted text's
//                        place meanwhile (the user copied something), which
//                        stays, or nothing was kept
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "shell/plugin.h"

namespace app {

// The desktop's clipboard text, as the platform reaches it on the main loop:
// `read` and `keep` answer later through their callbacks (another program
// may own the clipboard), `write` and `put_back` at once.
struct ClipboardText {
  std::function<void(std::function<void(errors::Result<std::string>)> done)> read;
  std::function<void(std::string_view text)> write;
  std::function<void(std::function<void(errors::Result<void>)> done)> keep;
  std::function<bool()> put_back;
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
