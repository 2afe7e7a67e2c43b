// The paste as the recorder page asks for it: the text on our clipboard, then
// simulate_paste (XTEST Ctrl+V with held keys let go first and a 20 ms hold),
// timed until the text arrives in the focused text field of another program,
// which fetches it from our clipboard. The anchor is a bare XTEST Ctrl+V with
// the same 20 ms hold from a client of its own. Median of 50 each.
// gtest first: the X11 headers define None and Bool as macros.
#include <gtest/gtest.h>

#include <X11/extensions/XTest.h>
#include <fmt/format.h>

#include <optional>
#include <thread>

#include "platform/linux/x11/gtk/clipboard_text.h"
#include "platform/linux/x11/keyboard/hotkey_grabs.h"
#include "platform/linux/x11/services/x11_desktop_services.h"
#include "support/bench_timing.h"
#include "support/x11/x_session.h"

using test_support::Clock;
using test_support::median;

namespace {

double ms(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

// Pastes a fresh text with `paste` and returns the time until it arrived.
template <class Paste>
std::optional<double> one_paste(test_support::TextField& field, int round, Paste&& paste) {
  std::string text = fmt::format("pasted text number {}", round);
  x11::write_clipboard_text(text);
  auto start = Clock::now();
  if (!paste()) return std::nullopt;
  if (!field.wait_for([&](const std::string& line) { return line == "text " + text; })) {
    return std::nullopt;
  }
  double elapsed = ms(Clock::now() - start);
  field.send("clear");
  field.wait_for([](const std::string& line) { return line == "text "; });
  return elapsed;
}

}  // namespace

int main() {
  test_support::init_gtk();
  auto connection = x11::Connection::open();
  if (!connection) {
    fmt::print(stderr, "no X display\n");
    return 1;
  }
  x11::HotkeyGrabs grabs(*connection);
  x11::X11DesktopServices services(connection.get(), &grabs);
  test_support::XClient x;
  test_support::TextField field("Paste target");
  if (!x.activate(field.window())) {
    fmt::print(stderr, "the text field did not get the focus\n");
    return 1;
  }

  KeyCode control = x.keycode("Control_L");
  KeyCode v = x.keycode("v");
  auto bare_paste = [&] {
    XTestFakeKeyEvent(x.display(), control, True, CurrentTime);
    XTestFakeKeyEvent(x.display(), v, True, CurrentTime);
    XSync(x.display(), False);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    XTestFakeKeyEvent(x.display(), v, False, CurrentTime);
    XTestFakeKeyEvent(x.display(), control, False, CurrentTime);
    XSync(x.display(), False);
    return true;
  };
  // A failure answers at once; a paste that worked answers once the field
  // has asked for the text, while one_paste waits for it.
  std::optional<errors::Result<desktop_services::ClipboardAfterPaste>> answer;
  auto our_paste = [&] {
    answer.reset();
    services.paste([&](auto pasted) { answer = std::move(pasted); });
    return !answer || answer->has_value();
  };

  constexpr int kRounds = 50;
  std::vector<double> ours, floor;
  for (int round = 0; round < kRounds; ++round) {
    auto anchor = one_paste(field, 2 * round, bare_paste);
    auto timed = one_paste(field, 2 * round + 1, our_paste);
    if (!anchor || !timed) {
      fmt::print(stderr, "round {}: the text did not arrive\n", round);
      return 1;
    }
    floor.push_back(*anchor);
    ours.push_back(*timed);
  }

  double ours_ms = median(ours);
  double floor_ms = median(floor);
  fmt::print("Ctrl+V into another program's text field, from our clipboard; medians of {} runs\n",
             kRounds);
  fmt::print("  simulate_paste to the text in the field: {:6.1f} ms (20 ms of it the hold)\n",
             ours_ms);
  fmt::print("  bare XTEST Ctrl+V, same hold (anchor):   {:6.1f} ms\n", floor_ms);
  fmt::print("paste: {:.1f} ms beyond the 20 ms hold, {:.2f} of the anchor\n", ours_ms - 20,
             ours_ms / floor_ms);
  return 0;
}
