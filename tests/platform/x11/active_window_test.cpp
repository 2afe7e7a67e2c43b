// gtest first: the X11 headers define None and Bool as macros.
#include <gtest/gtest.h>

#include "platform/linux/x11/services/active_window.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstring>

#include "support/x11/x_session.h"

namespace {

// A field left empty leaves its property unset on the window, so a case chooses which sources the
// lookup can draw on.
struct WindowSpec {
  std::optional<std::string> wm_class;  // the class part; the instance is "instance"
  std::optional<std::string> net_wm_name;
  std::optional<std::string> wm_name;
  bool with_pid = false;
};

class ActiveWindowTest : public testing::Test {
 protected:
  ~ActiveWindowTest() override {
    // The body runs before the members are destroyed, so the display is still open; the sync makes
    // the server carry out the requests before the next test.
    for (Window window : made) XDestroyWindow(x.display(), window);
    XSync(x.display(), False);
  }

  Window make_window(const WindowSpec& spec) {
    Display* display = x.display();
    Window window = XCreateSimpleWindow(display, x.root(), 50, 50, 200, 100, 0, 0, 0);
    made.push_back(window);
    if (spec.wm_class) {
      // XClassHint has non-const fields, though XSetClassHint only reads the strings.
      XClassHint hint{const_cast<char*>("instance"), const_cast<char*>(spec.wm_class->c_str())};
      XSetClassHint(display, window, &hint);
    }
    if (spec.net_wm_name) {
      // The bytes go out by length and unchecked, which lets a case set a title that is not valid
      // UTF-8.
      XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                      XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(spec.net_wm_name->data()),
                      static_cast<int>(spec.net_wm_name->size()));
    }
    if (spec.wm_name) XStoreName(display, window, spec.wm_name->c_str());
    if (spec.with_pid) {
      // Xlib reads format 32 data as an array of long, even where long has 64 bits, so a pid_t
      // here would be too small.
      long pid = getpid();
      XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    }
    XMapWindow(display, window);
    // The reader has a connection of its own, so the server must have handled these requests
    // before it looks; otherwise it could miss the window or its properties.
    XSync(display, False);
    return window;
  }

  test_support::XClient x;
  std::unique_ptr<x11::Connection> connection = x11::Connection::open();
  std::vector<Window> made;
};

TEST_F(ActiveWindowTest, TheApplicationAndTitleOfTheWindowInFront) {
  // The window's process id is this test's own, so the expected name is read from the kernel. The
  // line ends in a newline, which is cut off.
  std::string own_name = [] {
    char name[64] = {};
    FILE* comm = std::fopen("/proc/self/comm", "r");
    if (comm && std::fgets(name, sizeof name, comm)) name[std::strcspn(name, "\n")] = 0;
    if (comm) std::fclose(comm);
    return std::string(name);
  }();
  struct Case {
    const char* name;
    WindowSpec spec;
    std::string expected;
  } cases[] = {
      {"a document window", {"Gedit", "notes.txt", std::nullopt}, "Gedit - notes.txt"},
      {"titled like the application", {"Gedit", "Gedit", std::nullopt}, "Gedit"},
      {"no title", {"Gedit", std::nullopt, std::nullopt}, "Gedit"},
      {"an old-style title", {"XTerm", std::nullopt, "bash"}, "XTerm - bash"},
      {"white space trimmed", {"  Gedit\n", "\t notes.txt \n", std::nullopt}, "Gedit - notes.txt"},
      {"a title that is not UTF-8", {"Gedit", "caf\xe9", std::nullopt}, "Gedit - caf\uFFFD"},
      {"no class: the owning process", {std::nullopt, "notes", std::nullopt, true},
       own_name + " - notes"},
      {"no class and no process", {std::nullopt, "notes", std::nullopt}, "Unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Window window = make_window(c.spec);
    ASSERT_TRUE(x.activate(window));
    // The class comes before the process name, and _NET_WM_NAME stands in the cases where WM_NAME
    // does not. A title equal to the application is not repeated, and with neither class nor
    // process the title is dropped too.
    EXPECT_EQ(x11::frontmost_application(*connection), c.expected);
  }
}

TEST_F(ActiveWindowTest, AWindowThatIsGoneIsUnknownNotAnError) {
  // The property names a window that no longer exists (it went between the
  // window manager's update and our read): Xlib's default would end the process.
  Window gone = make_window({"Gedit", "notes.txt", std::nullopt});
  XDestroyWindow(x.display(), gone);
  // The window is already destroyed; left in the list, it would be destroyed again by the fixture,
  // which is an X error.
  made.clear();
  XChangeProperty(x.display(), x.root(), XInternAtom(x.display(), "_NET_ACTIVE_WINDOW", False),
                  XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&gone), 1);
  XSync(x.display(), False);
  EXPECT_EQ(x11::frontmost_application(*connection), "Unknown");
}

}  // namespace
