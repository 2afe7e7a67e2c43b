// gtest first: the X11 headers define None and Bool as macros.
#include <gtest/gtest.h>

#include "platform/linux/x11/gtk/clipboard_text.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/x11/x_clients.h"
#include "support/x11/x_session.h"

namespace {

using namespace std::chrono_literals;
using test_support::run_main_loop_until;
using x11::HandOver;
using x11::KeptText;
using x11::WatchedText;

std::optional<errors::Result<std::string>> read_clipboard(std::chrono::milliseconds bound = 5s) {
  std::optional<errors::Result<std::string>> answer;
  x11::read_clipboard_text(bound, [&](errors::Result<std::string> text) { answer = std::move(text); });
  run_main_loop_until([&] { return answer.has_value(); }, bound + 5s);
  return answer;
}

std::optional<errors::Result<void>> keep_clipboard(std::chrono::milliseconds bound = 5s) {
  std::optional<errors::Result<void>> answer;
  x11::keep_clipboard_text(bound, [&](errors::Result<void> kept) { answer = std::move(kept); });
  run_main_loop_until([&] { return answer.has_value(); }, bound + 5s);
  return answer;
}

// The clipboard's text as the other program gets it: it asks us while we own
// the clipboard, and our main loop answers while we wait.
std::optional<std::string> asked_by(test_support::TextField& other) {
  other.send("clip-get");
  return other.wait_for_prefix("clip");
}

void copy_in(test_support::TextField& other, const std::string& text) {
  other.send("clip-set " + text);
  ASSERT_TRUE(other.wait_for_prefix("clip-set"));
}

// A program copies, then ends. The X server lets go of its clipboard once it
// has seen the program's connection close, which may come after our next
// request: a request to an owner that is gone is never answered.
void copy_in_a_program_that_ends() {
  {
    test_support::TextField gone;
    copy_in(gone, "gone soon");
  }
  test_support::XClient x;
  const Atom clipboard = XInternAtom(x.display(), "CLIPBOARD", False);
  ASSERT_TRUE(run_main_loop_until([&] { return XGetSelectionOwner(x.display(), clipboard) == None; }));
}

// A text of `bytes` bytes, different for each `seed`, as a command's output
// (on one line: the text field reports the clipboard on one).
std::string command_output(size_t bytes, int seed) {
  std::string text;
  for (int line = 0;; ++line) {
    std::string next = "line " + std::to_string(line) + " of output " + std::to_string(seed) + ": Grüße, 世界; ";
    if (text.size() + next.size() > bytes) break;
    text += next;
  }
  text.resize(bytes, '.');
  return text;
}

TEST(ClipboardTextTest, AnotherProgramReadsWhatWeWriteAndWeReadWhatItWrites) {
  test_support::init_gtk();
  test_support::TextField other;
  x11::write_clipboard_text("Grüße, 世界 🎙");
  EXPECT_EQ(asked_by(other), "clip Grüße, 世界 🎙");

  copy_in(other, "from the other program");
  auto text = read_clipboard();
  ASSERT_TRUE(text && *text);
  EXPECT_EQ(**text, "from the other program");
}

// A page's own copy (the History tab's), which the web view makes: the
// toolkit of this program owns it, and answers our request through the X
// server, a long text in parts.
TEST(ClipboardTextTest, WeReadAPagesOwnCopy) {
  test_support::init_gtk();
  for (const std::string& copy :
       {std::string("a page's copy"), command_output(3 << 20, 2), command_output(3 << 20, 3)}) {
    SCOPED_TRACE(copy.size());
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), copy.data(), static_cast<gint>(copy.size()));
    auto text = read_clipboard();
    ASSERT_TRUE(text && *text) << (text ? text->error().message : "no answer");
    EXPECT_TRUE(**text == copy);
  }
}

TEST(ClipboardTextTest, AClipboardWithoutTextIsAnError) {
  test_support::init_gtk();
  copy_in_a_program_that_ends();
  // Nobody holds the clipboard.
  auto text = read_clipboard();
  ASSERT_TRUE(text);
  ASSERT_FALSE(*text);
  EXPECT_EQ(text->error().message, x11::kClipboardHoldsNoText);
}

// A hung program that holds the clipboard (the toolkit would wait for it
// about half a minute per text form), one that answers every request and
// xclip, which serves one requestor at a time: the read ends at its bound,
// and says so. Let go again, the program answers what waited (a request for
// the text, which xclip answers in parts) and then a new read.
TEST(ClipboardTextTest, AReadOfAnOwnerThatDoesNotAnswerEndsAtItsBoundAndTheOwnerAnswersTheNextOnceLetGo) {
  test_support::init_gtk();
  struct Case {
    const char* what;
    std::string text;
    std::function<std::unique_ptr<test_support::ReportingProgram>(const std::string&)> start;
  } cases[] = {
      {"a program that answers every request", "the user's text",
       [](const std::string& text) {
         return std::make_unique<test_support::ClipboardPeer>(std::vector<std::string>{"own", text});
       }},
      {"xclip, with a text in parts", command_output(3 << 20, 1),
       [](const std::string& text) { return std::make_unique<test_support::Xclip>(text); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto owner = c.start(c.text);
    auto text = read_clipboard(x11::kClipboardReadBound);
    ASSERT_TRUE(text && *text) << (text ? text->error().message : "no answer");
    EXPECT_TRUE(**text == c.text);

    owner->suspend();
    const auto began = std::chrono::steady_clock::now();
    text = read_clipboard(x11::kClipboardReadBound);
    ASSERT_TRUE(text);
    ASSERT_FALSE(*text);
    EXPECT_EQ(text->error().message, "the program that holds the clipboard did not answer within 2000 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - began, x11::kClipboardReadBound + 1s);
    owner->resume();

    text = read_clipboard(x11::kClipboardReadBound);
    ASSERT_TRUE(text && *text) << (text ? text->error().message : "no answer");
    EXPECT_EQ(text->value().size(), c.text.size());
    EXPECT_TRUE(**text == c.text) << "the text came whole";
  }
}

// An owner pushed along by another requestor's deletion writes a part over
// the one before, which the parts alone do not tell: the end comes early, and
// a new value of the property is still to come. The text is asked for again,
// and an owner that sends it broken each time is given up on, saying so.
TEST(ClipboardTextTest, ATextWhosePartIsWrittenOverIsAskedForAgainAndGivenUpOnWhenAlwaysBroken) {
  test_support::init_gtk();
  const std::string text = command_output(64 << 10, 5);
  struct Case {
    const char* what;
    const char* broken_transfers;
    std::optional<std::string> error;
  } cases[] = {
      {"broken once", "1", std::nullopt},
      {"broken each time", "99", "the program that holds the clipboard sent its text broken 3 times"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_support::ClipboardPeer owner({"own-in-parts", "4", "0", text, c.broken_transfers});
    auto read = read_clipboard(x11::kClipboardReadBound);
    ASSERT_TRUE(read);
    if (c.error) {
      ASSERT_FALSE(*read);
      EXPECT_EQ(read->error().message, *c.error);
    } else {
      ASSERT_TRUE(*read) << read->error().message;
      EXPECT_TRUE(**read == text);
    }
  }
}

// A text larger than the read takes is an error that says so. The rest of
// it is taken all the same, so the owner, which serves one requestor at a
// time, answers the next read.
TEST(ClipboardTextTest, ATextLargerThanTheReadTakesIsAnErrorAndItsOwnerServesTheNextRead) {
  test_support::init_gtk();
  const std::string text = command_output(3 << 20, 4);
  test_support::Xclip owner(text);
  std::optional<errors::Result<std::string>> answer;
  x11::read_selection_text(x11::kClipboardReadBound, 1 << 20,
                           [&](errors::Result<std::string> got) { answer = std::move(got); });
  ASSERT_TRUE(run_main_loop_until([&] { return answer.has_value(); }, 10s));
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error().message, "the clipboard's text is larger than 1 MiB");

  auto whole = read_clipboard(x11::kClipboardReadBound);
  ASSERT_TRUE(whole && *whole) << (whole ? whole->error().message : "no answer");
  EXPECT_TRUE(**whole == text);
}

// A long text comes in parts (INCR), each once the reader has taken the one
// before: beside other readers (a clipboard manager that polls) tens of MiB
// take seconds. The bound is on the owner's silence.
TEST(ClipboardTextTest, ATextInPartsComesBackWholeWhileItsOwnerAnswersAndEndsAtTheBoundWhenItStops) {
  test_support::init_gtk();
  std::string long_text;
  for (int part = 0; part < 50; ++part) long_text += "part " + std::to_string(part) + " of the user's text; ";
  // Each part 50 ms after the one before: 2.5 s in all, longer than the bound.
  test_support::ClipboardPeer owner({"own-in-parts", "50", "50", long_text});
  const auto began = std::chrono::steady_clock::now();
  std::optional<errors::Result<std::string>> text, meanwhile;
  x11::read_clipboard_text(x11::kClipboardReadBound, [&](errors::Result<std::string> got) { text = std::move(got); });
  // A read meanwhile (a page's) takes the same answer.
  ASSERT_TRUE(owner.wait_for_prefix("sent 2 of 50"));
  x11::read_clipboard_text(x11::kClipboardReadBound,
                           [&](errors::Result<std::string> got) { meanwhile = std::move(got); });
  ASSERT_TRUE(run_main_loop_until([&] { return text && meanwhile; }, 20s));
  ASSERT_TRUE(*meanwhile) << meanwhile->error().message;
  EXPECT_EQ(**meanwhile, long_text);
  ASSERT_TRUE(*text) << text->error().message;
  EXPECT_EQ(**text, long_text);
  EXPECT_GT(std::chrono::steady_clock::now() - began, x11::kClipboardReadBound) << "the transfer outlasts the bound";
  ASSERT_TRUE(owner.wait_for_prefix("sent 50 of 50"));

  // Stopped while its text arrives: the read ends at its bound, long before
  // the toolkit's own wait, and says so.
  std::optional<errors::Result<std::string>> answer;
  x11::read_clipboard_text(x11::kClipboardReadBound, [&](errors::Result<std::string> got) { answer = std::move(got); });
  ASSERT_TRUE(owner.wait_for_prefix("sent 2 of 50"));
  owner.suspend();
  ASSERT_TRUE(run_main_loop_until([&] { return answer.has_value(); }, 10s));
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error().message,
            "the program that holds the clipboard stopped answering for 2000 ms while its text arrived in parts");
  owner.resume();
}

// The user's text that a paste keeps, and what puts it back.
TEST(ClipboardKeepTest, TheKeptTextComesBackOnlyWhileTheClipboardHoldsThePastedText) {
  test_support::init_gtk();
  test_support::TextField other;
  struct Case {
    const char* what;
    std::function<void()> meanwhile;  // between the paste's write and the put-back
    KeptText fate;
    std::string clipboard_after;
  } cases[] = {
      {"the paste is over", [] {}, KeptText::put_back, "the user's text"},
      {"the user copies in another program", [&] { copy_in(other, "copied meanwhile"); }, KeptText::left,
       "copied meanwhile"},
      {"we write another text", [] { x11::write_clipboard_text("written meanwhile"); }, KeptText::left,
       "written meanwhile"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    copy_in(other, "the user's text");
    auto kept = keep_clipboard();
    ASSERT_TRUE(kept && *kept);
    x11::write_clipboard_text("the dictation");
    EXPECT_EQ(asked_by(other), "clip the dictation");
    c.meanwhile();
    EXPECT_EQ(x11::put_back_kept_text(), c.fate);
    EXPECT_EQ(asked_by(other), "clip " + c.clipboard_after);
    // Forgotten either way.
    EXPECT_EQ(x11::put_back_kept_text(), KeptText::nothing_kept);
  }

  // A paste that never wrote its text leaves the user's text where it is.
  copy_in(other, "the user's text");
  ASSERT_TRUE(keep_clipboard());
  EXPECT_EQ(x11::put_back_kept_text(), KeptText::left);
  EXPECT_EQ(asked_by(other), "clip the user's text");
}

// xclip serves one requestor at a time: a request that comes while it sends
// a long text in parts to another is dropped, never answered. Beside a
// clipboard manager that asks every 50 ms, the paste keeps the user's text
// while xclip sends it to the manager, and puts it back whole.
TEST(ClipboardKeepTest, ALongTextOfAnOwnerThatServesOneRequestorAtATimeComesBackWholeBesideAPollingManager) {
  test_support::init_gtk();
  test_support::TextField other;
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    const std::string text = command_output((8 << 20) + round, round);
    test_support::Xclip owner(text);
    std::optional<test_support::ClipboardPeer> manager(std::in_place, std::vector<std::string>{"poll", "50"});
    ASSERT_TRUE(manager->wait_for_prefix("receiving in parts")) << "xclip sends its text to the manager";
    auto kept = keep_clipboard(x11::kClipboardReadBound);
    ASSERT_TRUE(kept && *kept) << (kept ? kept->error().message : "no answer");
    x11::write_clipboard_text("the dictation");
    EXPECT_EQ(x11::put_back_kept_text(), KeptText::put_back);
    manager.reset();
    other.send("clip-get");
    auto back = other.wait_for_prefix("clip", 20s);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->size(), text.size() + 5);
    EXPECT_TRUE(*back == "clip " + text) << "the user's text came back whole";
  }
}

TEST(ClipboardKeepTest, AClipboardWithoutTextOrAnOwnerThatDoesNotAnswerKeepsTheEmptyText) {
  test_support::init_gtk();
  test_support::TextField other;
  {
    test_support::ClipboardPeer owner({"own", "the user's text"});
    owner.suspend();
    auto kept = keep_clipboard(300ms);
    ASSERT_TRUE(kept);
    ASSERT_FALSE(*kept) << "the bound is said";
    EXPECT_EQ(kept->error().message, "the program that holds the clipboard did not answer within 300 ms");
    x11::write_clipboard_text("the dictation");
    EXPECT_EQ(x11::put_back_kept_text(), KeptText::put_back);
    EXPECT_EQ(asked_by(other), "clip ");
    owner.resume();
  }
  copy_in_a_program_that_ends();
  auto kept = keep_clipboard();
  ASSERT_TRUE(kept && *kept) << "no text is nothing to tell";
  x11::write_clipboard_text("the dictation");
  EXPECT_EQ(x11::put_back_kept_text(), KeptText::put_back);
  EXPECT_EQ(asked_by(other), "clip ");
}

// Watches of the text we own, each with the fates it was told, in order.
struct Watched {
  std::vector<WatchedText> fates;
  void begin(std::chrono::milliseconds bound, x11::WaitedForRequest waited_for = [](XID) { return true; }) {
    x11::watch_clipboard_text(bound, std::move(waited_for), [this](WatchedText fate) { fates.push_back(fate); });
  }
  bool ended() const { return !fates.empty(); }
};

// Requests of the client of this window.
x11::WaitedForRequest of_client_of(Window window) {
  test_support::XClient x;
  return [window, mask = x11::client_ids(x.display()).mask](XID requestor) {
    return x11::same_client(requestor, window, mask);
  };
}

TEST(XClientsTest, AResourceIdNamesTheClientThatMadeIt) {
  test_support::XClient x;
  const x11::ClientIds ids = x11::client_ids(x.display());
  const Window mine = XCreateSimpleWindow(x.display(), x.root(), 0, 0, 1, 1, 0, 0, 0);
  const Window also_mine = XCreateSimpleWindow(x.display(), x.root(), 0, 0, 1, 1, 0, 0, 0);
  test_support::TextField other;
  struct Case {
    const char* what;
    XID first, second;
    bool same;
  } cases[] = {
      {"two windows of one client", mine, also_mine, true},
      {"a window and its client's base", mine, ids.base, true},
      {"windows of two clients", mine, other.window(), false},
      {"the root window, the server's own", mine, x.root(), false},
      {"no window", 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(x11::same_client(c.first, c.second, ids.mask), c.same);
  }
  EXPECT_NE(ids.mask, 0u);
  EXPECT_EQ(ids.base & ids.mask, 0u);
}

// The paste's wait for the window in front: clipboard managers ask as soon
// as the clipboard changes hands and at any time after, and a program that
// pastes asks for the list of targets first.
TEST(ClipboardWatchTest, TheTextIsTakenByTheFirstRequestOfTheClientWaitedFor) {
  test_support::init_gtk();
  test_support::TextField in_front;
  x11::write_clipboard_text("pasted");
  test_support::ClipboardPeer manager({"poll", "100"});

  Watched watched;
  auto bound_passed = std::chrono::steady_clock::now() + 3s;
  watched.begin(3s, of_client_of(in_front.window()));
  ASSERT_TRUE(manager.wait_for_prefix("got pasted"));
  ASSERT_TRUE(manager.wait_for_prefix("got pasted"));
  EXPECT_FALSE(watched.ended()) << "a clipboard manager's requests are not the window's";

  in_front.send("clip-targets");
  auto targets = in_front.wait_for_prefix("targets");
  ASSERT_TRUE(targets);
  EXPECT_NE(targets->find(" UTF8_STRING"), std::string::npos) << *targets;
  EXPECT_FALSE(watched.ended()) << "the list of targets alone takes no text";

  EXPECT_EQ(asked_by(in_front), "clip pasted");
  EXPECT_EQ(watched.fates, std::vector{WatchedText::taken});
  // Told once: neither a second request nor the bound tells it again.
  EXPECT_EQ(asked_by(in_front), "clip pasted");
  run_main_loop_until([&] { return std::chrono::steady_clock::now() > bound_passed + 200ms; }, 5s);
  EXPECT_EQ(watched.fates, std::vector{WatchedText::taken});
}

// A window of our own in front (paste-last into the settings page): the
// toolkit answers our own requests without the X server.
TEST(ClipboardWatchTest, OurOwnRequestIsOursWhenOurWindowIsInFront) {
  test_support::init_gtk();
  x11::write_clipboard_text("pasted");
  Watched watched;
  watched.begin(3s, [](XID requestor) { return requestor == x11::toolkit_client_base(); });
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_TRUE(text);
  EXPECT_STREQ(text, "pasted");
  g_free(text);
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
      {"another program copies", [&] { copy_in(other, "copied meanwhile"); }, WatchedText::replaced},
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
  copy_in(other, "not ours");
  // Once we read its text, we have heard that the clipboard changed hands.
  auto text = read_clipboard();
  ASSERT_TRUE(text && *text);
  EXPECT_EQ(**text, "not ours");
  Watched watched;
  watched.begin(5s);
  EXPECT_EQ(watched.fates, std::vector{WatchedText::replaced});
}

// On X11 the clipboard's content ends with its owner: a clipboard manager
// keeps it when the owner hands it over before it ends.
TEST(ClipboardHandOverTest, AClipboardManagerKeepsOurTextAfterWeEnd) {
  test_support::init_gtk();
  const auto in = [](std::chrono::milliseconds time) { return std::chrono::steady_clock::now() + time; };
  test_support::TextField other;
  copy_in(other, "another program's");
  EXPECT_EQ(x11::hand_clipboard_to_manager(in(1s)), HandOver::not_ours);
  x11::write_clipboard_text("the user's text");
  EXPECT_EQ(x11::hand_clipboard_to_manager(in(1s)), HandOver::no_manager);
  {
    // A manager that refuses: it answers with no property, which the toolkit
    // reports as the target.
    test_support::ClipboardPeer refusing({"manager", "refuse"});
    EXPECT_EQ(x11::hand_clipboard_to_manager(in(10s)), HandOver::refused);
    EXPECT_TRUE(refusing.wait_for_prefix("refused"));
  }

  test_support::ClipboardPeer manager({"manager"});
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(x11::hand_clipboard_to_manager(in(10s)), HandOver::kept);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s) << "it ends with the manager's answer, not at its deadline";
  EXPECT_TRUE(manager.wait_for_prefix("saved the user's text"));

  // A copy of a page's own (the History tab's), which the web view makes.
  manager.lines.clear();
  gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "a page's copy", -1);
  EXPECT_EQ(x11::hand_clipboard_to_manager(in(2s)), HandOver::kept);
  EXPECT_TRUE(manager.wait_for_prefix("saved a page's copy"));

  // The manager stops answering: the hand-over ends at its deadline.
  x11::write_clipboard_text("the next text");
  manager.suspend();
  const auto stopped_at = std::chrono::steady_clock::now();
  EXPECT_EQ(x11::hand_clipboard_to_manager(in(300ms)), HandOver::no_answer);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 2s);
  manager.resume();
  // What waited meanwhile (the other program's request) is answered afterwards.
  EXPECT_EQ(asked_by(other), "clip the next text");
}

}  // namespace
