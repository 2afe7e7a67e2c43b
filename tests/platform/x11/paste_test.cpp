// gtest first: the X11 headers define None and Bool as macros.
#include <gtest/gtest.h>

#include "platform/linux/x11/keyboard/xtest_paste.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "platform/linux/x11/gtk/clipboard_text.h"
#include "platform/linux/x11/services/x11_desktop_services.h"
#include "support/x11/x_session.h"

namespace {

using namespace std::chrono_literals;
using test_support::run_main_loop_until;

class PasteTest : public testing::Test {
 protected:
  PasteTest() {
    test_support::init_gtk();
    EXPECT_TRUE(x.activate(field.window()));
  }
  ~PasteTest() override {
    // Whatever happened, the display is left with no key down for the next test.
    for (KeyCode key : x.keys_down()) XTestFakeKeyEvent(x.display(), key, False, CurrentTime);
    XSync(x.display(), False);
  }

  // The modifier state the field saw with the press of this key, or none.
  std::optional<unsigned> state_of_press(const std::string& keysym) {
    for (const auto& line : field.lines) {
      std::string prefix = "press " + keysym + " ";
      if (line.starts_with(prefix)) return std::stoul(line.substr(line.rfind(' ') + 1), nullptr, 16);
    }
    return std::nullopt;
  }

  std::unique_ptr<x11::Connection> connection = x11::Connection::open();
  x11::HotkeyGrabs grabs{*connection};
  test_support::XClient x;
  test_support::TextField field;
};

// Keys held through XTEST (a key macro's, a remote desktop's) are let go of
// for the paste and not pressed again: the server drops a release of a key
// already up, so a holder that lets go while the paste runs would leave a key
// pressed again down for good, and every key after would arrive with it.
TEST_F(PasteTest, ArrivesAsCtrlVWithoutTheShiftAHolderHoldsAndLeavesNoKeyDownWheneverItLetsGo) {
  struct Case {
    const char* what;
    std::function<void()> hold, let_go;
  };
  std::optional<test_support::KeysHeldUntilLetGo> holder;
  const Case cases[] = {
      {"as soon as the paste has let go of it", [&] { holder.emplace(std::vector{"Shift_L"}); },
       [&] { EXPECT_TRUE(holder->wait()) << "the holder saw its key let go"; }},
      {"after the paste", [&] { x.press("Shift_L"); }, [&] { x.release("Shift_L"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    field.lines.clear();
    x11::write_clipboard_text("Grüße, 世界");
    c.hold();
    ASSERT_TRUE(x11::paste_with_xtest(*connection, &grabs));
    EXPECT_EQ(field.wait_for_prefix("text "), "text Grüße, 世界");
    auto state = state_of_press("v");
    ASSERT_TRUE(state);
    EXPECT_EQ(*state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask), unsigned(ControlMask));
    c.let_go();
    holder.reset();
    EXPECT_TRUE(x.keys_down().empty());
    field.send("clear");
    ASSERT_EQ(field.wait_for_prefix("text"), "text ");
  }
}

TEST_F(PasteTest, LandsInTheWindowInFrontWhileTheHotkeyThatAskedForItIsHeld) {
  std::vector<hotkeys::Registration> set = {{*grabs.parse("Control+Shift+L")}};
  bool pressed = false;
  ASSERT_TRUE(grabs.register_hotkeys(set, [&](const hotkeys::Hotkey&, hotkeys::KeyState state) {
    pressed |= state == hotkeys::KeyState::pressed;
  }));
  x11::write_clipboard_text("the last dictation");
  x.press("Control_L");
  x.press("Shift_L");
  x.press("l");
  ASSERT_TRUE(run_main_loop_until([&] { return pressed; }));
  // Our grab has the whole keyboard now: without ending it the keys come to us.
  ASSERT_TRUE(x11::paste_with_xtest(*connection, &grabs));
  EXPECT_EQ(field.wait_for_prefix("text "), "text the last dictation");
  // Every key is let go for good: the held L would repeat into the field.
  EXPECT_TRUE(x.keys_down().empty());
  // It typed nothing into the field.
  test_support::run_main_loop_for(800ms);
  x.release("l");
  x.release("Shift_L");
  x.release("Control_L");
  field.send("clip-get");
  field.wait_for_prefix("clip");
  EXPECT_EQ(std::ranges::count_if(field.lines, [](auto& l) { return l.starts_with("text "); }), 1);
}

// A layout whose V key types no Latin letter (a Russian one): the paste
// presses the key where the Latin V is.
TEST_F(PasteTest, UnderANonLatinLayoutTheKeyOfTheLatinVIsPressed) {
  KeyCode v = x.keycode("v");
  ASSERT_NE(v, 0);
  int per_keycode = 0;
  KeySym* saved = XGetKeyboardMapping(x.display(), v, 1, &per_keycode);
  std::vector<KeySym> cyrillic(per_keycode, NoSymbol);
  cyrillic[0] = XK_Cyrillic_em;
  if (per_keycode > 1) cyrillic[1] = XK_Cyrillic_EM;
  XChangeKeyboardMapping(x.display(), v, per_keycode, cyrillic.data(), 1);
  XSync(x.display(), False);
  test_support::run_main_loop_for(200ms);

  auto pasted = x11::paste_with_xtest(*connection, &grabs);
  field.wait_for_prefix("release Control_L");
  XChangeKeyboardMapping(x.display(), v, per_keycode, saved, 1);
  XFree(saved);
  XSync(x.display(), False);

  ASSERT_TRUE(pasted);
  auto state = state_of_press("Cyrillic_em");
  ASSERT_TRUE(state);
  EXPECT_TRUE(*state & ControlMask);
  EXPECT_TRUE(x.keys_down().empty());
}

// An application that is busy at the keys asks for the clipboard only when it
// runs again: the paste answers once it has, so what it gets is still the
// pasted text, whatever the clipboard holds after the answer.
// Beside a clipboard manager, which asks as the clipboard changes hands and
// every 200 ms after; under the window manager, and without one, where the
// focus follows the pointer and no window is named active: the paste keys go
// to the window under the pointer.
TEST_F(PasteTest, AnswersOnceTheWindowInFrontHasTakenTheTextHoweverLateItAsks) {
  for (bool window_manager : {true, false}) {
    SCOPED_TRACE(window_manager ? "under the window manager" : "without one, the field under the pointer");
    std::optional<test_support::OtherWindowManager> none;
    if (!window_manager) {
      none.emplace(std::vector<std::string>{});
      ASSERT_TRUE(none->running());
      x.point_into(field.window());
      field.send("clear");
      ASSERT_EQ(field.wait_for_prefix("text"), "text ");
    }

    x11::X11DesktopServices services(connection.get(), &grabs);
    test_support::ClipboardPeer manager({"poll", "200"});
    x11::write_clipboard_text("the dictation");
    field.suspend();
    std::optional<errors::Result<desktop_services::ClipboardAfterPaste>> pasted;
    services.paste([&](auto result) { pasted = result; });
    EXPECT_TRUE(manager.wait_for_prefix("got the dictation"));
    test_support::run_main_loop_for(1000ms);
    EXPECT_TRUE(manager.wait_for_prefix("got the dictation")) << "the manager asked while the field was stopped";
    EXPECT_FALSE(pasted) << "answered while the field was stopped";
    field.resume();
    ASSERT_TRUE(run_main_loop_until([&] { return pasted.has_value(); }));
    EXPECT_EQ(*pasted, desktop_services::ClipboardAfterPaste::pasted_content);
    x11::write_clipboard_text("the user's text");
    EXPECT_EQ(field.wait_for_prefix("text "), "text the dictation");
  }
}

// Content that takes the clipboard's place while the window in front has yet
// to ask (the user copies something) is said to be there: the user's old
// text must not be put back over it.
TEST_F(PasteTest, SaysSoWhenOtherContentTookThePastedTextsPlaceMeanwhile) {
  x11::X11DesktopServices services(connection.get(), &grabs);
  x11::write_clipboard_text("the dictation");
  field.suspend();
  std::optional<errors::Result<desktop_services::ClipboardAfterPaste>> pasted;
  services.paste([&](auto result) { pasted = result; });
  test_support::run_main_loop_for(200ms);
  x11::write_clipboard_text("copied meanwhile");
  field.resume();
  ASSERT_TRUE(run_main_loop_until([&] { return pasted.has_value(); }));
  EXPECT_EQ(*pasted, desktop_services::ClipboardAfterPaste::other_content);
}

}  // namespace
