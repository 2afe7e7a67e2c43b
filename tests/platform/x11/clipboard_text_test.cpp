// gtest first: the X11 headers define None and Bool as macros.
#include <gtest/gtest.h>

#include "platform/linux/x11/gtk/clipboard_text.h"

#include <functional>
#include <vector>

#include "support/x11/x_session.h"

namespace {

using namespace std::chrono_literals;
using test_support::run_main_loop_until;
using x11::WatchedText;

std::optional<errors::Result<std::string>> read_clipboard() {
  std::optional<errors::Result<std::string>> answer;
  x11::read_clipboard_text([&](errors::Result<std::string> text) { answer = std::move(text); });
  run_main_loop_until([&] { return answer.has_value(); });
  return answer;
}

// The clipboard's text as the other program gets it: it asks us while we own
// the clipboard, and our main loop answers while we wait.
std::optional<std::string> asked_by(test_support::TextField& other) {
  other.send("clip-get");
  return other.wait_for_prefix("clip");
}

TEST(ClipboardTextTest, AnotherProgramReadsWhatWeWriteAndWeReadWhatItWrites) {
  test_support::init_gtk();
  test_support::TextField other;
  x11::write_clipboard_text("Grüße, 世界 🎙");
  EXPECT_EQ(asked_by(other), "clip Grüße, 世界 🎙");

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

// Watches of the text we own, each with the fates it was told, in order.
struct Watched {
  std::vector<WatchedText> fates;
  void begin(std::chrono::milliseconds bound) {
    x11::watch_clipboard_text(bound, [this](WatchedText fate) { fates.push_back(fate); });
  }
  bool ended() const { return !fates.empty(); }
};

// The paste's wait for the window in front: a clipboard manager asks as soon
// as the clipboard changes hands, before the keys (the watch begins after
// them), and a program that pastes asks for the list of targets first.
TEST(ClipboardWatchTest, TheTextIsTakenByTheFirstRequestForItAfterTheWatchBegan) {
  test_support::init_gtk();
  test_support::TextField other;
  x11::write_clipboard_text("pasted");
  EXPECT_EQ(asked_by(other), "clip pasted");

  Watched watched;
  auto bound_passed = std::chrono::steady_clock::now() + 2s;
  watched.begin(2s);
  other.send("clip-targets");
  auto targets = other.wait_for_prefix("targets");
  ASSERT_TRUE(targets);
  EXPECT_NE(targets->find(" UTF8_STRING"), std::string::npos) << *targets;
  EXPECT_FALSE(watched.ended()) << "the list of targets alone takes no text";

  EXPECT_EQ(asked_by(other), "clip pasted");
  EXPECT_EQ(watched.fates, std::vector{WatchedText::taken});
  // Told once: neither a second request nor the bound tells it again.
  EXPECT_EQ(asked_by(other), "clip pasted");
  run_main_loop_until([&] { return std::chrono::steady_clock::now() > bound_passed + 200ms; }, 5s);
  EXPECT_EQ(watched.fates, std::vector{WatchedText::taken});
}

TEST(ClipboardWatchTest, AWatchEndsWhenTheTextLeavesTheClipboardOrNobodyAsksInTime) {
  test_support::init_gtk();
  test_support::TextField other;
  struct Case {
    const char* what;
    std::function<void()> then;
    WatchedText fate;
  } cases[] = {
      {"another program copies",
       [&] {
         other.send("clip-set copied meanwhile");
         other.wait_for_prefix("clip-set");
       },
       WatchedText::replaced},
      {"we write another text", [] { x11::write_clipboard_text("the user's text"); }, WatchedText::replaced},
      {"nobody asks", [] {}, WatchedText::not_asked},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    x11::write_clipboard_text("pasted");
    Watched watched;
    auto began = std::chrono::steady_clock::now();
    watched.begin(1500ms);
    c.then();
    ASSERT_TRUE(run_main_loop_until([&] { return watched.ended(); }));
    EXPECT_EQ(watched.fates, std::vector{c.fate});
    if (c.fate == WatchedText::not_asked) {
      EXPECT_GE(std::chrono::steady_clock::now() - began, 1500ms);
    }
  }

  // Another program owns the clipboard: nothing of ours to watch.
  other.send("clip-set not ours");
  ASSERT_TRUE(other.wait_for_prefix("clip-set"));
  // Once we read its text, we have heard that the clipboard changed hands.
  auto text = read_clipboard();
  ASSERT_TRUE(text && *text);
  EXPECT_EQ(**text, "not ours");
  Watched watched;
  watched.begin(5s);
  EXPECT_EQ(watched.fates, std::vector{WatchedText::replaced});
}

}  // namespace
