// A plain native message for when the program has no window of its own to
// say something in: a start-up that cannot go on, before the pages exist.
#pragma once

#include <string>

namespace x11 {

// Shows an error dialog titled `title`, with `headline` in bold over
// `details` (selectable, so a path in it can be copied), and returns once the
// user has closed it. Does nothing when no display can be opened.
void show_error_message(const std::string& title, const std::string& headline, const std::string& details);

}  // namespace x11
