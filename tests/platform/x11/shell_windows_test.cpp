// The desktop integration's window behaviour on the shell's real windows, on
// the test display with its window manager: the recorder overlay takes the
// focus only while it borrows it, under any window manager, shows again at
// once after a hide, sits where it is asked even before the window system has
// moved it, and the settings window comes
// to the front and hides on close.
// gtest first: the X11 headers define None and Bool as macros.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>

#include "app/desktop/recorder_window.h"
#include "app/desktop/settings_window.h"
#include "app/desktop/tray_menu.h"
#include "platform/linux/x11/gtk/clipboard_text.h"
#include "platform/linux/x11/keyboard/xtest_paste.h"
#include "shell/gtk/webview_window.h"
#include "support/desktop_fakes.h"
#include "support/x11/x_session.h"

namespace {

using namespace std::chrono_literals;
using test_support::run_main_loop_for;
using test_support::run_main_loop_until;

struct Geometry {
  int x, y, width, height;
  bool operator==(const Geometry&) const = default;
};

// The shell's window for `label`, as the configuration describes the two.
std::unique_ptr<shell::gtk::WebviewWindow> make_window(std::string_view label) {
  bool overlay = label == "recorder";
  shell::WindowOptions options{
      .label = std::string(label),
      .page = overlay ? "recorder.html" : "index.html",
      .title = overlay ? "" : "Tarnwick",
      .size = overlay ? shell::Size{300, 80} : shell::Size{720, 500},
      .resizable = !overlay,
      .decorations = false,
      .always_on_top = overlay,
      .skip_taskbar = overlay,
      .focus_on_map = !overlay,
  };
  shell::gtk::WebviewWindow::Hooks hooks{
      .on_call = [](shell::Invocation&&, const shell::Caller&) {},
      .on_new_document = [](std::string_view) {},
      .post = [](std::function<void()> task) { task(); },
      .extra_allowed_origin = "",
  };
  return std::make_unique<shell::gtk::WebviewWindow>(options, webkit_web_context_get_default(),
                                                     false, nullptr, hooks);
}

class ShellWindowsTest : public testing::Test {
 protected:
  ShellWindowsTest() {
    test_support::init_gtk();
    // Xvfb's one monitor, with the pointer on it.
    app.monitor_list = {{{{0, 0}, {1920, 1080}}, 1, true}};
    app.pointer = shell::Point{700, 500};
  }

  GtkWindow* toplevel(shell::gtk::WebviewWindow& window) {
    return GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(window.webview())));
  }
  Window xid(shell::gtk::WebviewWindow& window) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(toplevel(window)));
    return gdk_window ? GDK_WINDOW_XID(gdk_window) : 0;
  }
  bool viewable(shell::gtk::WebviewWindow& window) {
    XWindowAttributes attributes{};
    return xid(window) && XGetWindowAttributes(x.display(), xid(window), &attributes) &&
           attributes.map_state == IsViewable;
  }
  // Where the X server has the window, in root coordinates.
  Geometry geometry(shell::gtk::WebviewWindow& window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(x.display(), xid(window), &attributes);
    int root_x = 0;
    int root_y = 0;
    Window child = 0;
    XTranslateCoordinates(x.display(), xid(window), x.root(), 0, 0, &root_x, &root_y, &child);
    return {root_x, root_y, attributes.width, attributes.height};
  }

  test_support::XClient x;
  test_support::FakeApp app{{}};
};

// Window managers differ on a new window's focus: openbox, the session's,
// leaves it where it is when the map asks so; IceWM gives it to every new
// window that takes input; awesome to every one that takes the focus itself
// when asked. The overlay takes the keys only while it borrows them (while
// its search field is open), a click on its buttons included, and gives them
// back to the window the user was in before a paste and when it hides.
TEST_F(ShellWindowsTest, UnderAnyWindowManagerTheOverlayTakesTheFocusOnlyWhileItBorrowsIt) {
  struct Manager {
    const char* name;
    std::vector<std::string> command;  // none: the session's
  };
  for (const Manager& manager : {Manager{"openbox", {}}, Manager{"IceWM", {"icewm", "--replace"}},
                                 Manager{"awesome", {"awesome", "--replace"}}}) {
    SCOPED_TRACE(manager.name);
    std::optional<test_support::OtherWindowManager> other;
    if (!manager.command.empty()) {
      other.emplace(manager.command);
      ASSERT_TRUE(other->running());
    }
    test_support::TextField field;
    auto recorder = make_window("recorder");
    app.attach(*recorder);
    auto focus_in_overlay = [&] { return x.focus_within(xid(*recorder)) || recorder->has_focus(); };
    auto keys_in_field = [&] { return x.focus_within(field.window()) && x.active_window() == field.window(); };
    auto connection = x11::Connection::open();
    auto paste = [&](const std::string& text) {
      x11::write_clipboard_text(text);
      EXPECT_TRUE(x11::paste_with_xtest(*connection, nullptr));
      EXPECT_TRUE(field.wait_for([&](const std::string& line) { return line.ends_with(text); })) << text;
    };

    ASSERT_TRUE(x.activate(field.window()));
    // Two dictations; the second shows the overlay at once after the first
    // hid it, while the window manager may still be letting it go.
    for (int dictation = 1; dictation <= 2; ++dictation) {
      SCOPED_TRACE(dictation);
      desktop::show_recorder(app);
      ASSERT_TRUE(run_main_loop_until([&] { return viewable(*recorder); }));
      run_main_loop_for(300ms);
      EXPECT_TRUE(keys_in_field());
      // Shown again every half second while recording, grown for a pop-up,
      // and clicked on its buttons.
      desktop::show_recorder(app);
      run_main_loop_for(500ms);
      desktop::show_recorder(app);
      desktop::resize_recorder(app, 150);
      x.point_into(xid(*recorder));
      x.click();
      run_main_loop_for(300ms);
      EXPECT_TRUE(keys_in_field());
      EXPECT_FALSE(focus_in_overlay());
      paste("clicked, into the window in front " + std::to_string(dictation));

      // Its search field opens: it borrows the keys; the paste gives them back first.
      desktop::take_recorder_focus(app);
      EXPECT_TRUE(run_main_loop_until([&] { return focus_in_overlay(); })) << "it borrowed the keys";
      desktop::return_recorder_focus(app);
      EXPECT_TRUE(x.focus_within(field.window())) << "given back at once";
      paste("after the search, into the window in front " + std::to_string(dictation));
      EXPECT_TRUE(keys_in_field());

      // Hidden while it has them, it gives them back too.
      desktop::take_recorder_focus(app);
      EXPECT_TRUE(run_main_loop_until([&] { return focus_in_overlay(); })) << "it borrowed the keys again";
      desktop::hide_recorder(app);
      EXPECT_TRUE(x.focus_within(field.window())) << "given back as it hid";
    }
    run_main_loop_until([&] { return !viewable(*recorder); });
    EXPECT_TRUE(run_main_loop_until(keys_in_field));
  }
}

TEST_F(ShellWindowsTest, TheOverlaySitsAtTheBottomAndGrowsUpwardsBeforeTheServerMovedIt) {
  auto recorder = make_window("recorder");
  app.attach(*recorder);
  desktop::show_recorder(app);
  // Asked at once, before the window system has applied the first request:
  // the bottom edge is the one asked for, not the one the window had.
  desktop::resize_recorder(app, 400);
  EXPECT_TRUE(run_main_loop_until([&] { return geometry(*recorder) == Geometry{810, 600, 300, 400}; }));
  desktop::resize_recorder(app, 80);
  EXPECT_TRUE(run_main_loop_until([&] { return geometry(*recorder) == Geometry{810, 920, 300, 80}; }));
  // Grown again, then the next dictation's show: its size and place again.
  desktop::resize_recorder(app, 400);
  EXPECT_TRUE(run_main_loop_until([&] { return geometry(*recorder) == Geometry{810, 600, 300, 400}; }));
  desktop::show_recorder(app);
  EXPECT_TRUE(run_main_loop_until([&] { return geometry(*recorder) == Geometry{810, 920, 300, 80}; }));
  desktop::hide_recorder(app);
  EXPECT_TRUE(run_main_loop_until([&] { return !viewable(*recorder); }));
}

// The handlers connected to any signal of `object`.
unsigned int connected_handlers(gpointer object) {
  unsigned int count = 0;
  for (GType type = G_OBJECT_TYPE(object); type; type = g_type_parent(type)) {
    guint n = 0;
    guint* ids = g_signal_list_ids(type, &n);
    for (guint i = 0; i < n; ++i) {
      count += g_signal_handlers_block_matched(object, G_SIGNAL_MATCH_ID, ids[i], 0, nullptr, nullptr, nullptr);
      g_signal_handlers_unblock_matched(object, G_SIGNAL_MATCH_ID, ids[i], 0, nullptr, nullptr, nullptr);
    }
    g_free(ids);
  }
  return count;
}

TEST_F(ShellWindowsTest, ShowingTheOverlayEveryHalfSecondLeavesNothingBehind) {
  auto recorder = make_window("recorder");
  app.attach(*recorder);
  desktop::show_recorder(app);
  ASSERT_TRUE(run_main_loop_until([&] { return viewable(*recorder); }));
  unsigned int handlers = connected_handlers(toplevel(*recorder));
  // Half an hour of recording.
  for (int call = 0; call < 3600; ++call) desktop::show_recorder(app);
  EXPECT_EQ(connected_handlers(toplevel(*recorder)), handlers);
  EXPECT_TRUE(run_main_loop_until([&] { return geometry(*recorder) == Geometry{810, 920, 300, 80}; }));
}

TEST_F(ShellWindowsTest, TheTrayBringsTheSettingsWindowToTheFrontOnItsTab) {
  test_support::TextField field;
  ASSERT_TRUE(x.activate(field.window()));
  auto settings = make_window("settings");
  app.attach(*settings);
  desktop::handle_tray_menu(app, "history");
  EXPECT_TRUE(run_main_loop_until([&] { return x.active_window() == xid(*settings); }));
  EXPECT_EQ(app.sent(), (std::vector<test_support::SentEvent>{
                            {"settings", "navigate:tab", R"("history")"}}));
}

TEST_F(ShellWindowsTest, TheSettingsWindowTellsWhetherItHasTheFocusAndWhenTheUserLeavesIt) {
  test_support::TextField field;
  ASSERT_TRUE(x.activate(field.window()));
  auto settings = make_window("settings");
  auto recorder = make_window("recorder");
  app.attach(*recorder);
  bool left = false;
  settings->on_page_left([&] { left = true; });
  EXPECT_FALSE(settings->has_focus());
  struct Way {
    const char* name;
    std::function<void()> leave;
  } ways[] = {
      {"another program's window takes the focus", [&] { x.activate(field.window()); }},
      {"it is minimised", [&] { settings->minimize(); }},
      // The window manager unmaps it, and the page hears nothing of it.
      {"it is moved to another desktop", [&] { x.move_to_desktop(xid(*settings), 1); }},
      {"another desktop is shown", [&] { x.show_desktop(1); }},
      {"it is hidden", [&] { settings->hide(); }},
      {"it is closed", [&] { gtk_window_close(toplevel(*settings)); }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    x.show_desktop(0);
    if (Window shown = xid(*settings)) x.move_to_desktop(shown, 0);
    settings->show(true);
    ASSERT_TRUE(run_main_loop_until([&] { return settings->has_focus() && viewable(*settings); }));
    left = false;
    // The overlay, which never takes the focus, is no leave.
    desktop::show_recorder(app);
    ASSERT_TRUE(run_main_loop_until([&] { return viewable(*recorder); }));
    run_main_loop_for(200ms);
    desktop::hide_recorder(app);
    EXPECT_FALSE(left);
    way.leave();
    EXPECT_TRUE(run_main_loop_until([&] { return left; }));
    // The toolkit still takes a window it has just hidden for the active one
    // until the window manager's focus change arrives; the next way begins
    // once it has.
    EXPECT_TRUE(run_main_loop_until([&] { return !settings->has_focus(); }));
  }
  x.show_desktop(0);
}

TEST_F(ShellWindowsTest, ClosingTheSettingsWindowHidesItWhileATrayShowsTheIcon) {
  auto settings = make_window("settings");
  app.attach(*settings);
  test_support::FakeTrayService trays;
  desktop::Tray tray;
  ASSERT_TRUE(tray.setup(trays, app));
  desktop::install_settings_close_behaviour(app, tray);
  desktop::show_settings_window(app, "settings");
  ASSERT_TRUE(run_main_loop_until([&] { return viewable(*settings); }));
  gtk_window_close(toplevel(*settings));
  EXPECT_TRUE(run_main_loop_until([&] { return !viewable(*settings); }));
  // Hidden, not destroyed: the tray shows it again.
  desktop::handle_tray_menu(app, "about");
  EXPECT_TRUE(run_main_loop_until([&] { return viewable(*settings); }));
}

}  // namespace
