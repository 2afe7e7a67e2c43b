// gtest first: the X11 headers define None and Bool as macros.
#include <gtest/gtest.h>

#include "platform/linux/x11/gtk/gtk_desktop_window.h"

#include <gdk/gdkx.h>

#include "app/desktop/recorder_window.h"
#include "platform/linux/x11/gtk/clipboard_text.h"
#include "platform/linux/x11/keyboard/xtest_paste.h"
#include "support/x11/x_session.h"

namespace {

using namespace std::chrono_literals;
using test_support::run_main_loop_for;
using test_support::run_main_loop_until;

// A shell with the one window under test as its recorder.
class OneWindowShell final : public desktop::Shell {
 public:
  explicit OneWindowShell(windows::Window& recorder) : recorder_(recorder) {}
  windows::Window* window(std::string_view label) override {
    // Any label but the recorder's gives null, so a call under test that asks for another window
    // finds none.
    return label == desktop::kRecorderWindow ? &recorder_ : nullptr;
  }
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
  void emit_to(std::string_view, std::string_view, const nlohmann::ordered_json&) override {}
  void exit(int) override {}

 private:
  // Not owned: each test declares the window before the shell, so the window is destroyed after
  // it.
  windows::Window& recorder_;
};

// A window's place and size as one value, so that a wait ends only once all four numbers are right
// in the same look.
struct Geometry {
  int x, y, width, height;
  bool operator==(const Geometry&) const = default;
};

// GTK is set up in the constructor, before a test makes its first window. The fixture owns the GTK
// widgets and destroys them after the test body, so they outlive the GtkDesktopWindow objects that
// the tests put around them.
class GtkDesktopWindowTest : public testing::Test {
 protected:
  GtkDesktopWindowTest() { test_support::init_gtk(); }
  ~GtkDesktopWindowTest() override {
    for (GtkWidget* widget : made) gtk_widget_destroy(widget);
    // Destroying only queues work: a short run of the main loop lets it finish before the next
    // test.
    run_main_loop_for(50ms);
  }

  // Makes a window without showing it. It has no decorations, and its default size of 300 x 80 is
  // what the overlay's expected positions are worked out from.
  GtkWindow* make_window(bool resizable) {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(widget), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(widget), resizable);
    gtk_window_set_default_size(GTK_WINDOW(widget), 300, 80);
    made.push_back(widget);
    return GTK_WINDOW(widget);
  }

  // Needs a realized window: before that GTK has no GDK window for the widget, and there is no id
  // to give.
  Window xid(GtkWindow* window) { return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window))); }

  // Asks the X server, not GTK, whether the window is on screen. A window not yet realized counts
  // as not viewable, which makes this usable in a wait that starts before the window is shown.
  bool viewable(GtkWindow* window) {
    if (!gtk_widget_get_window(GTK_WIDGET(window))) return false;
    XWindowAttributes attributes{};
    return XGetWindowAttributes(x.display(), xid(window), &attributes) &&
           attributes.map_state == IsViewable;
  }

  // Where the X server has the window, in root coordinates.
  Geometry geometry(GtkWindow* window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(x.display(), xid(window), &attributes);
    int root_x = 0;
    int root_y = 0;
    Window child = 0;
    // The attributes' own x and y are relative to the parent, which may be a window manager's
    // frame, so the window's origin (0, 0) is translated to the root instead.
    XTranslateCoordinates(x.display(), xid(window), x.root(), 0, 0, &root_x, &root_y, &child);
    return {root_x, root_y, attributes.width, attributes.height};
  }

  test_support::XClient x;
  std::vector<GtkWidget*> made;
};

TEST_F(GtkDesktopWindowTest, TheOverlayNeverTakesTheFocusAndThePasteLandsInFront) {
  test_support::TextField field;
  ASSERT_TRUE(x.activate(field.window()));
  GtkWindow* gtk_overlay = make_window(false);
  x11::GtkDesktopWindow overlay(gtk_overlay, x11::WindowKind::overlay);
  OneWindowShell shell(overlay);

  desktop::show_recorder(shell);
  ASSERT_TRUE(run_main_loop_until([&] { return viewable(gtk_overlay); }));
  // A focus change could follow the mapping, so the check waits a while: looking at once could
  // pass too early.
  run_main_loop_for(300ms);
  EXPECT_EQ(x.active_window(), field.window());
  // Shown again every half second while recording, and grown for a pop-up.
  desktop::show_recorder(shell);
  run_main_loop_for(500ms);
  desktop::show_recorder(shell);
  desktop::resize_recorder(shell, 150);
  run_main_loop_for(300ms);
  EXPECT_EQ(x.active_window(), field.window());

  auto connection = x11::Connection::open();
  x11::write_clipboard_text("into the window in front");
  ASSERT_TRUE(x11::paste_with_xtest(*connection, nullptr));
  // XTEST keys go to whatever has the focus, so the text arrives in the field only if the overlay
  // has not taken it.
  EXPECT_EQ(field.wait_for_prefix("text "), "text into the window in front");
}

TEST_F(GtkDesktopWindowTest, TheOverlaySitsAtTheBottomAndGrowsUpwardsEvenBeforeTheServerMovedIt) {
  GtkWindow* gtk_overlay = make_window(false);
  x11::GtkDesktopWindow overlay(gtk_overlay, x11::WindowKind::overlay);
  OneWindowShell shell(overlay);
  // Xvfb's one monitor is 1920 x 1080 at scale 1; the pointer is on it.
  XWarpPointer(x.display(), None, x.root(), 0, 0, 0, 0, 700, 500);
  // The pointer has to be in place at the server before the overlay is shown.
  XSync(x.display(), False);

  desktop::show_recorder(shell);
  // Asked at once, before the window system has applied the first request:
  // the bottom edge is the one asked for, not the one the window had.
  desktop::resize_recorder(shell, 400);
  // Centred: (1920 - 300) / 2 = 810. The bottom edge is at 600 + 400 = 1000, which is 80 above the
  // screen's end.
  EXPECT_TRUE(run_main_loop_until([&] { return geometry(gtk_overlay) == Geometry{810, 600, 300, 400}; }))
      << geometry(gtk_overlay).x << "," << geometry(gtk_overlay).y << " "
      << geometry(gtk_overlay).width << "x" << geometry(gtk_overlay).height;
  desktop::resize_recorder(shell, 80);
  // The bottom edge stays at 1000 while the height shrinks, so the top moves down to 1000 - 80 =
  // 920.
  EXPECT_TRUE(run_main_loop_until([&] { return geometry(gtk_overlay) == Geometry{810, 920, 300, 80}; }));
  desktop::hide_recorder(shell);
  EXPECT_TRUE(run_main_loop_until([&] { return !viewable(gtk_overlay); }));
}

TEST_F(GtkDesktopWindowTest, AnOrdinaryWindowPresentedComesToTheFrontWithTheFocus) {
  test_support::TextField field;
  ASSERT_TRUE(x.activate(field.window()));
  GtkWindow* gtk_settings = make_window(true);
  x11::GtkDesktopWindow settings(gtk_settings, x11::WindowKind::ordinary);
  settings.present();
  // The order matters: the window's id is asked for only once it is viewable, and so realized.
  EXPECT_TRUE(run_main_loop_until([&] { return viewable(gtk_settings) && x.active_window() == xid(gtk_settings); }));
}

TEST_F(GtkDesktopWindowTest, TheCloseHandlerDecidesWhetherTheWindowStays) {
  GtkWindow* gtk_settings = make_window(true);
  x11::GtkDesktopWindow settings(gtk_settings, x11::WindowKind::ordinary);
  int requests = 0;
  // Returning true keeps the window: the handler has hidden it itself, and GTK's default of
  // destroying it must not follow.
  settings.on_close_requested([&] {
    ++requests;
    settings.hide();
    return true;
  });
  settings.show();
  // gtk_window_close does nothing to a window that is not realized, so the test waits until it is
  // on screen.
  ASSERT_TRUE(run_main_loop_until([&] { return viewable(gtk_settings); }));
  gtk_window_close(gtk_settings);
  // The close request is delivered from the main loop, not within the call above, hence the wait.
  EXPECT_TRUE(run_main_loop_until([&] { return requests == 1 && !viewable(gtk_settings); }));
  // Hidden, not destroyed: it can be shown again.
  settings.show();
  EXPECT_TRUE(run_main_loop_until([&] { return viewable(gtk_settings); }));
}

TEST_F(GtkDesktopWindowTest, MonitorsAndPointerOfTheDisplay) {
  // Never shown: monitors, pointer and scale are asked of a window that is not on screen.
  x11::GtkDesktopWindow window(make_window(true), x11::WindowKind::ordinary);
  auto monitors = window.monitors();
  ASSERT_TRUE(monitors);
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_EQ(monitors->front(), (windows::Monitor{0, 0, 1920, 1080, 1.0}));
  XWarpPointer(x.display(), None, x.root(), 0, 0, 0, 0, 123, 456);
  XSync(x.display(), False);
  EXPECT_EQ(window.pointer_position(), (windows::Point{123, 456}));
  EXPECT_EQ(window.scale_factor(), 1.0);
}

}  // namespace
