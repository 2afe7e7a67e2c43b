// Text on the desktop's clipboard (the CLIPBOARD selection) for the pages.
// On X11 the clipboard is a conversation between programs: while we own it
// the main loop must stay free to hand the text to whoever asks, and reading
// another program's text waits for its answer on the main loop too.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace x11 {

inline constexpr std::string_view kClipboardHoldsNoText = "The clipboard holds no text";

// Asks for the clipboard's text and returns at once; `done` is called on the
// main loop with the text, or kClipboardHoldsNoText.
void read_clipboard_text(std::function<void(errors::Result<std::string>)> done);

// Makes the text the clipboard's content, owned by this program.
void write_clipboard_text(std::string_view text);

}  // namespace x11
