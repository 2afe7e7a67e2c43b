// Text on the desktop's clipboard (the CLIPBOARD selection) for the pages.
// On X11 the clipboard is a conversation between programs: while we own it
// the main loop must stay free to hand the text to whoever asks, and reading
// another program's text waits for its answer on the main loop too.
#pragma once

#include <X11/X.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "platform/linux/x11/gtk/clipboard_read.h"

namespace x11 {

// How long a read of another program's clipboard text waits for the owner to
// send its text, and then for each next part of a text that comes in parts:
// an owner that answers nothing (stopped, frozen) would otherwise hold the
// read for good. An owner that serves one requestor at a time sends nothing
// to us while it sends a long text to a clipboard manager, up to a second for
// tens of MiB on a slow machine, and the manager may ask first again. The
// whole transfer of a long text may take longer (seconds for tens of MiB).
inline constexpr std::chrono::milliseconds kClipboardReadBound{2000};

// Asks for the clipboard's text and returns at once; `done` is called once,
// on the main loop, as read_selection_text says. The text we own ourselves is
// answered at once.
void read_clipboard_text(std::chrono::milliseconds bound, std::function<void(errors::Result<std::string>)> done);

// Makes the text the clipboard's content, owned by this program. It offers
// text only: whatever the clipboard held before (an image, files) is gone.
void write_clipboard_text(std::string_view text);

// A paste goes through the clipboard, and the user's text there comes back
// afterwards. It stays here, never passing through a page: it may be larger
// than a page's call can carry, and a quit must find it.
//
// Keeps the clipboard's text for the paste about to write its own: read as
// read_clipboard_text reads it; `done` once it is kept. A clipboard without
// text keeps the empty text; so does one whose owner does not answer in
// time, and `done` then says so.
void keep_clipboard_text(std::chrono::milliseconds bound, std::function<void(errors::Result<void>)> done);

enum class KeptText {
  put_back,      // the clipboard held the paste's text, and holds the kept text again
  left,          // other content took the paste's text's place (the user copied something): it stays
  nothing_kept,  // no paste kept a text
};
// Puts the kept text back while the clipboard still holds the text the paste
// wrote after keeping it, and forgets it either way.
KeptText put_back_kept_text();

// What became of the text we owned on the clipboard while it was watched.
enum class WatchedText {
  taken,      // the program the watch waits for asked for it
  replaced,   // the clipboard changed hands (or we owned no text to begin with)
  not_asked,  // that program did not ask for it within the bound
};

// Whether a request for our text is the one a watch waits for. `requestor`
// is the X window that asked; a request of this program's own, which the
// toolkit answers without the X server, names the toolkit's own client by
// its base (toolkit_client_base).
using WaitedForRequest = std::function<bool(XID requestor)>;

// Watches the text we own on the clipboard now and calls `done` once, on the
// main loop, with its fate: at the first request for it after this call that
// `waited_for` takes, when it leaves the clipboard, or after `bound`. Other
// requests (a clipboard manager's) are answered as always and change
// nothing; a request for the list of targets alone, which the toolkit
// answers without the text, is no request for it.
void watch_clipboard_text(std::chrono::milliseconds bound, WaitedForRequest waited_for,
                          std::function<void(WatchedText)> done);

// The resource id base of the toolkit's own X client.
XID toolkit_client_base();

enum class HandOver {
  kept,              // the clipboard manager has our text and keeps it after we end
  refused,           // the manager answered that it took nothing
  no_answer,         // the manager did not answer in time
  no_manager,        // no clipboard manager runs
  not_ours,          // another program owns the clipboard, and keeps it
};

// On X11 a clipboard's content ends with its owner. Before the program ends,
// this hands the text that the program owns there (ours, or a page's copy)
// to the desktop's clipboard manager, when one runs, which then keeps it.
// Main thread only; returns by `deadline`. Meanwhile the toolkit's events
// other than the clipboard's wait until it returns: nothing else runs while
// the program ends (no second quit, no page's command).
HandOver hand_clipboard_to_manager(std::chrono::steady_clock::time_point deadline);

}  // namespace x11
