// Which of a page's requests to leave are links its user opens elsewhere (they
// go to the opener); every other one is only refused.
#include <gtest/gtest.h>

#include "shell/ipc/outside_links.h"

namespace {

using shell::ipc::NavigationRequest;

// A request goes outside when a link was clicked with button 1, neither Alt nor Meta was held, and
// either the link opens a new window or Ctrl or Shift was held.
TEST(OutsideLinks, APrimaryClickOnANewWindowLinkOrWithCtrlOrShift) {
  struct Case {
    const char* what;
    NavigationRequest request;
    bool outside;
  };
  // The cases below each start from one of these two requests and change only what they are named
  // for, so a failure points to a single condition.
  const NavigationRequest blank_link{.link_clicked = true, .new_window = true, .button = 1};
  const NavigationRequest plain_link{.link_clicked = true, .button = 1};
  // Takes the request by value, so the two shared starting points stay unchanged.
  auto with = [](NavigationRequest request, auto change) {
    change(request);
    return request;
  };
  for (const auto& [what, request, outside] : {
           Case{"a target _blank link", blank_link, true},
           Case{"a link with Ctrl", with(plain_link, [](auto& r) { r.ctrl = true; }), true},
           Case{"a link with Shift", with(plain_link, [](auto& r) { r.shift = true; }), true},
           Case{"a plain link", plain_link, false},
           Case{"a _blank link with Alt", with(blank_link, [](auto& r) { r.alt = true; }), false},
           Case{"a _blank link with Meta", with(blank_link, [](auto& r) { r.meta = true; }), false},
           Case{"a link with Ctrl and Alt", with(plain_link, [](auto& r) { r.ctrl = r.alt = true; }), false},
           Case{"the middle button", with(blank_link, [](auto& r) { r.button = 2; }), false},
           Case{"no button (a key)", with(blank_link, [](auto& r) { r.button = 0; }), false},
           Case{"a script opening a window", with(blank_link, [](auto& r) { r.link_clicked = false; }), false},
       }) {
    EXPECT_EQ(shell::ipc::opens_outside(request), outside) << what;
  }
}

}  // namespace
