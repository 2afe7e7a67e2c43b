// Links a page's user opens out of the application. Pages never navigate away
// from our origin; a link the user clicks to open elsewhere goes to the
// opener instead, as its "open_url" command from that page, so the opener's
// scope decides what opens (http, https, mailto and tel URLs, in the
// desktop's default handler) and the answer of a page without the grant is
// the usual refusal.
#pragma once

#include <string_view>

namespace shell::ipc {

inline constexpr std::string_view kOpenUrlCommand = "plugin:opener|open_url";

// How a page asked to leave: a click on a link (or another cause), whether
// the link opens a new window (target "_blank"), the mouse button (1 for the
// primary one, 0 for none) and the modifier keys held.
struct NavigationRequest {
  bool link_clicked = false;
  bool new_window = false;
  unsigned button = 0;
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
};

// True for a primary-button click on a link that opens a new window, or on
// any link with Ctrl or Shift held; never with Alt or Meta held. Scripts
// opening windows and every other navigation away are refused.
bool opens_outside(const NavigationRequest& request);

}  // namespace shell::ipc
