// Text on the desktop's clipboard (the CLIPBOARD selection) for the pages.
// On X11 the clipboard is a conversation between programs: while we own it
// the main loop must stay free to hand the text to whoever asks, and reading
// another program's text waits for its answer on the main loop too.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace x11 {

inline constexpr std::string_view kClipboardHoldsNoText = "The clipboard holds no text";

// Asks for the clipboard's text and returns at once; `done` is called on the
// main loop with the text, or kClipboardHoldsNoText.
void read_clipboard_text(std::function<void(errors::Result<std::string>)> done);

// Makes the text the clipboard's content, owned by this program. It offers
// text only: whatever the clipboard held before (an image, files) is gone.
void write_clipboard_text(std::string_view text);

// What became of the text we owned on the clipboard while it was watched.
enum class WatchedText {
  taken,        // a program asked for it
  replaced,     // the clipboard changed hands (or we owned no text to begin with)
  not_asked,    // nobody asked for it within the bound
};

// Watches the text we own on the clipboard now and calls `done` once, on the
// main loop, with its fate: at its first request that comes after this call,
// when it leaves the clipboard, or after `bound`. Every request counts, ours
// too (a read of our own clipboard), but a request for the list of targets
// alone, which the toolkit answers without the text.
void watch_clipboard_text(std::chrono::milliseconds bound, std::function<void(WatchedText)> done);

}  // namespace x11
