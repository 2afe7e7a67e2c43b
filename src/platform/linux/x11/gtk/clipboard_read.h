// Reading another program's text on the clipboard (the CLIPBOARD selection)
// over the toolkit's X connection, from a window of our own.
//
// An owner that serves one requestor at a time (xclip, the usual way to put a
// command's output there) drops every request that comes while it sends a
// long text in parts to another requestor, such as a clipboard manager that
// polls: such a request is never answered. So while our request waits, the
// read asks the owner for its list of targets every few milliseconds; an
// answer to one tells that the owner is free again and has dropped the request
// for the text, which is then asked again at once, with a property of its own.
// An owner that answers every request in turn answers the text first, so it is
// asked once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/errors.h"

namespace x11 {

inline constexpr std::string_view kClipboardHoldsNoText = "The clipboard holds no text";

// The largest text a read takes: tens of MiB come back whole.
inline constexpr std::size_t kClipboardTextCap = std::size_t{256} << 20;

// Asks the clipboard's owner for its text and returns at once; `done` is
// called once, on the main loop, with the text, kClipboardHoldsNoText, or an
// error that says what happened: the owner did not send its text within
// `bound` (it answered nothing, or only other requests), its text arrived in
// parts and the next part did not come within `bound`, or the text is larger
// than `cap` bytes. A read while one runs takes that one's answer.
void read_selection_text(std::chrono::milliseconds bound, std::size_t cap,
                         std::function<void(errors::Result<std::string>)> done);

}  // namespace x11
