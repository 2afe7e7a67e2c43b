// gtest first: the X11 headers define None and Bool as macros.
#include <gtest/gtest.h>

#include "platform/linux/x11/gtk/save_dialog.h"

#include <gdk/gdkx.h>

#include "support/files.h"
#include "support/temp_home.h"
#include "support/x11/x_session.h"

namespace {

using namespace std::chrono_literals;
using test_support::run_main_loop_until;

// Opens the real GTK save dialog on the test display, answers it with typed keys and checks the
// path handed to the callback. Each test goes through choose(), which shows the dialog, has
// answer_with() type once it is the active window, then runs the main loop until the callback has
// fired. The tests share a temporary folder, removed with the fixture.
class SaveDialogTest : public testing::Test {
 protected:
  SaveDialogTest() { test_support::init_gtk(); }
  ~SaveDialogTest() override { std::filesystem::remove_all(dir); }

  // Waits for the dialog to be shown in front, then types the keys into it.
  void answer_with(std::vector<const char*> keys) {
    // Typed keys go to whichever window has the focus, so being mapped is not enough: the window
    // manager must name the dialog active first.
    ASSERT_TRUE(run_main_loop_until(
        [&] {
          GtkWindow* dialog = shown_dialog();
          return dialog && x.active_window() ==
                               GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(dialog)));
        },
        10s));
    test_support::run_main_loop_for(200ms);
    x.tap(keys);
  }

  static GtkWindow* shown_dialog() {
    GList* toplevels = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* item = toplevels; item; item = item->next) {
      // A mapped widget is also realized, so answer_with() can ask the result for its GdkWindow.
      if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data))) {
        found = GTK_WINDOW(item->data);
      }
    }
    // The list is the caller's to free, the windows in it are not.
    g_list_free(toplevels);
    return found;
  }

  // The outer optional is empty if the callback never ran; the inner one is what it was given,
  // empty for no path.
  std::optional<std::optional<std::string>> choose(const x11::SaveDialogOptions& options,
                                                   std::vector<const char*> keys) {
    std::optional<std::optional<std::string>> chosen;
    x11::show_save_dialog(nullptr, options, [&](std::optional<std::string> path) { chosen = path; });
    answer_with(std::move(keys));
    // A timeout is not reported here; the tests' ASSERT_TRUE(chosen) catches it.
    run_main_loop_until([&] { return chosen.has_value(); }, 10s);
    return chosen;
  }

  std::filesystem::path dir = test_support::make_temp_dir();
  test_support::XClient x;
};

TEST_F(SaveDialogTest, TheProposedNameInItsFolderIsChosenWithEnter) {
  auto chosen = choose({.title = "Save recording",
                        .default_path = (dir / "dictation 1.opus").string(),
                        .filters = {{"Opus audio", {"opus"}}}},
                       {"Return"});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, (dir / "dictation 1.opus").string());
}

TEST_F(SaveDialogTest, CancellingChoosesNothing) {
  auto chosen = choose({.default_path = "dictation.opus"}, {"Escape"});
  ASSERT_TRUE(chosen);
  // A cancel still answers: the outer optional is set, holding an empty one.
  EXPECT_EQ(*chosen, std::nullopt);
}

}  // namespace
