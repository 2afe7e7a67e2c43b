// gtest first: the X11 headers define None and Bool as macros.
#include <gtest/gtest.h>

#include "platform/linux/x11/gtk/clipboard_text.h"

#include "support/x11/x_session.h"

namespace {

using test_support::run_main_loop_until;

std::optional<errors::Result<std::string>> read_clipboard() {
  std::optional<errors::Result<std::string>> answer;
  x11::read_clipboard_text([&](errors::Result<std::string> text) { answer = std::move(text); });
  run_main_loop_until([&] { return answer.has_value(); });
  return answer;
}

TEST(ClipboardTextTest, AnotherProgramReadsWhatWeWriteAndWeReadWhatItWrites) {
  test_support::init_gtk();
  test_support::TextField other;
  x11::write_clipboard_text("Grüße, 世界 🎙");
  other.send("clip-get");
  // The other program asks us; our main loop answers while we wait.
  EXPECT_EQ(other.wait_for_prefix("clip"), "clip Grüße, 世界 🎙");

  other.send("clip-set from the other program");
  ASSERT_TRUE(other.wait_for_prefix("clip-set"));
  auto text = read_clipboard();
  ASSERT_TRUE(text && *text);
  EXPECT_EQ(**text, "from the other program");
}

TEST(ClipboardTextTest, AClipboardWithoutTextIsAnError) {
  test_support::init_gtk();
  {
    test_support::TextField other;
    other.send("clip-set gone soon");
    ASSERT_TRUE(other.wait_for_prefix("clip-set"));
  }
  // Its owner has ended: nobody holds the clipboard.
  auto text = read_clipboard();
  ASSERT_TRUE(text);
  ASSERT_FALSE(*text);
  EXPECT_EQ(text->error().message, x11::kClipboardHoldsNoText);
}

}  // namespace
