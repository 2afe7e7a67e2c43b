// gtest first: the X11 headers define None and Bool as macros.
#include <gtest/gtest.h>

#include "platform/linux/x11/gtk/appindicator_tray.h"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "app/desktop/tray_icon.h"
#include "app/desktop/tray_menu.h"
#include "support/child_test.h"
#include "support/desktop_fakes.h"
#include "support/x11/tray_panel.h"
#include "support/x11/x_session.h"

namespace {

using namespace std::chrono_literals;
using test_support::run_main_loop_until;

using test_support::MenuItem;
using test_support::Panel;
constexpr const char* kWatcher = test_support::Panel::kWatcher;

std::vector<std::string> labels(const std::vector<MenuItem>& items) {
  std::vector<std::string> list;
  // A separator is told by its type, so its place in the menu can be compared along with the
  // labels.
  for (const auto& item : items) list.push_back(item.type == "separator" ? "---" : item.label);
  return list;
}

class AppIndicatorTrayTest : public testing::Test {
 protected:
  AppIndicatorTrayTest() { test_support::init_gtk(); }
  ~AppIndicatorTrayTest() override {
    // Positive only if this fixture started the watcher, so one that was already running is left
    // alone. It also keeps the initial -1 away from kill, where it would mean every process that
    // may be signalled.
    if (watcher_ > 0) {
      kill(watcher_, SIGTERM);
      waitpid(watcher_, nullptr, 0);
      // The bus releases the name a moment after the process is gone; the next
      // test must not take this watcher for a running one.
      run_main_loop_until([&] { return !panel.has_owner(kWatcher); }, 5s);
    }
  }

  // A panel's StatusNotifier watcher with no panel drawn (unless one runs).
  void start_watcher() {
    if (panel.has_owner(kWatcher)) return;
    watcher_ = fork();
    if (watcher_ == 0) {
      execlp("status-notifier-watcher", "status-notifier-watcher", static_cast<char*>(nullptr));
      // Reached only if the program could not be started. _exit skips the exit handlers and stdio
      // buffers copied from the parent, which would otherwise run or be written twice.
      _exit(127);
    }
    ASSERT_TRUE(run_main_loop_until([&] { return panel.has_owner(kWatcher); }, 10s));
  }

  // Makes the tray and waits until the panel shows it: its menu's address and
  // entries, or none.
  std::optional<std::pair<std::pair<std::string, std::string>, std::vector<MenuItem>>> shown_menu() {
    start_watcher();
    // The menu is asked for only once a host is present, as setup returns before the main loop has
    // dealt with the bus.
    if (!tray.setup(trays, app) ||
        !run_main_loop_until([&] { return tray.host_present(); }, 10s)) {
      return std::nullopt;
    }
    auto menu = panel.menu();
    if (!menu) return std::nullopt;
    return std::pair{*menu, panel.layout(*menu)};
  }

  Panel panel;
  test_support::FakeApp app{{"settings"}};
  // The name begins the icon directories' names, as in tarnwick-test-tray-<pid>. The waits of 3 s
  // and 1 s in the host tests are both longer than the 300 ms given here.
  x11::AppIndicatorTrays trays{"tarnwick-test", 300ms};
  // Declared last, so it is destroyed first, while the trays and the app it was set up with still
  // exist.
  desktop::Tray tray;

 private:
  pid_t watcher_ = -1;
};

// What GLib's object system and GTK complain of meanwhile: each such line is
// a use of an object that is gone.
class ToolkitComplaints {
 public:
  ToolkitComplaints() {
    for (const char* domain : kDomains) {
      // The handler is a plain C callback, so it gets the list through its data pointer. The
      // object must therefore stay where it is until the destructor has removed the handlers.
      handlers_.push_back(g_log_set_handler(
          domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
          [](const gchar* domain, GLogLevelFlags, const gchar* message, gpointer lines) {
            static_cast<std::vector<std::string>*>(lines)->push_back(fmt::format("{}: {}", domain, message));
          },
          &lines));
    }
  }
  ~ToolkitComplaints() {
    // GLib finds a handler by domain and id together, so handlers_[i] must stay paired with
    // kDomains[i].
    for (size_t i = 0; i < handlers_.size(); ++i) g_log_remove_handler(kDomains[i], handlers_[i]);
  }

  std::vector<std::string> lines;

 private:
  static constexpr const char* kDomains[] = {"GLib-GObject", "Gtk"};
  std::vector<guint> handlers_;
};

TEST_F(AppIndicatorTrayTest, APanelSeesTheMenuAndItsLabelsFollowTheLanguage) {
  // Made before the tray, so that complaints during setup are collected as well.
  ToolkitComplaints complaints;
  auto shown = shown_menu();
  ASSERT_TRUE(shown);
  auto& [menu, items] = *shown;
  EXPECT_EQ(labels(items), (std::vector<std::string>{"Settings...", "History", "Dictionary",
                                                     "Account", "About", "Check for Updates",
                                                     "---", "Quit Tarnwick"}));
  // Stops the test before the indexing below if the menu is shorter; Quit is the eighth entry,
  // after the separator.
  ASSERT_EQ(items.size(), 8u);
  EXPECT_EQ(items[0].shortcut, "Control+comma");
  EXPECT_EQ(items[7].shortcut, "Control+q");

  // Only the words are passed: the tray adds the dots and the program's name, so "Quitter" is
  // shown as "Quitter Tarnwick".
  tray.update_language({"Paramètres", "Histo_rique", "Dictionnaire", "Compte", "À propos",
                        "Rechercher des mises à jour", "Quitter"});
  // dbusmenu doubles an underscore that is no mnemonic; panels show one.
  std::vector<std::string> french = {"Paramètres...", "Histo__rique", "Dictionnaire", "Compte",
                                     "À propos", "Rechercher des mises à jour", "---",
                                     "Quitter Tarnwick"};
  // The change reaches the panel over the bus, so the layout is read again until it matches. The
  // menu's address stays the one found at the start.
  EXPECT_TRUE(run_main_loop_until([&] { return labels(panel.layout(menu)) == french; }, 5s))
      << ::testing::PrintToString(labels(panel.layout(menu)));
  // The menu before, with its shortcuts, is gone whole.
  tray.update_language({"Einstellungen", "Verlauf", "Wörterbuch", "Konto", "Über", "Nach Updates suchen", "Beenden"});
  EXPECT_TRUE(run_main_loop_until(
      [&] {
        auto shown = labels(panel.layout(menu));
        // A read may give no entries, so emptiness is checked before front(). The first label is
        // enough to show that the new language has arrived.
        return !shown.empty() && shown.front() == "Einstellungen...";
      },
      5s));
  EXPECT_EQ(complaints.lines, std::vector<std::string>{});
}

TEST_F(AppIndicatorTrayTest, AClickFromThePanelReachesTheHandler) {
  auto shown = shown_menu();
  ASSERT_TRUE(shown);
  auto& [menu, items] = *shown;
  ASSERT_EQ(items.size(), 8u);
  panel.click(menu, items[2].id);  // Dictionary
  EXPECT_TRUE(run_main_loop_until([&] { return !app.sent().empty(); }));
  // The payload is JSON text, hence the quotes inside the raw string; the entry labelled
  // Dictionary opens the tab called "vocabulary".
  EXPECT_EQ(app.sent(), (std::vector<test_support::SentEvent>{
                            {"settings", "navigate:tab", R"("vocabulary")"}}));
}

TEST_F(AppIndicatorTrayTest, QuitFromThePanelEndsTheProgramWithStatusZero) {
  // Runs in the parent first, so the child finds the watcher's name taken and starts none. The
  // child is meant to exit in mid-test, without the fixture's destructor, and would leave a
  // watcher of its own running.
  start_watcher();
  if (!test_support::in_child_test()) {
    EXPECT_EQ(test_support::run_test_in_child(
                  "AppIndicatorTrayTest.QuitFromThePanelEndsTheProgramWithStatusZero"),
              0);
    return;
  }
  app.exits_for_real = true;
  auto shown = shown_menu();
  ASSERT_TRUE(shown);
  auto& [menu, items] = *shown;
  ASSERT_EQ(items.size(), 8u);
  panel.click(menu, items[7].id);  // Quit Tarnwick
  // The condition is never true: the loop just gives Quit up to 5 s to end the process, and
  // getting past this line is the failure.
  run_main_loop_until([] { return false; }, 5s);
  ADD_FAILURE() << "still running after Quit";
  // _Exit writes out no buffers, so the failure message is flushed first; status 1 then fails the
  // parent's check.
  std::fflush(nullptr);
  std::_Exit(1);
}

TEST_F(AppIndicatorTrayTest, WithoutATrayHostTheIconIsMissingAfterItsGrace) {
  // No watcher is started here, which is what leaves the icon without a host.
  ASSERT_TRUE(tray.setup(trays, app));
  bool missing = false;
  tray.on_host_missing([&] { missing = true; });
  EXPECT_TRUE(run_main_loop_until([&] { return missing; }, 3s));
  EXPECT_FALSE(tray.host_present());
}

TEST_F(AppIndicatorTrayTest, TheIconFilesOfEndedProcessesAreTidiedAway) {
  std::filesystem::path runtime = g_get_user_runtime_dir();
  // Above the highest process id Linux can give, so it cannot belong to a running process.
  auto ended = runtime / "tarnwick-test-tray-999999999";
  // The parent process is alive and is not this one, so its directory shows that setup spares
  // other running instances, not merely its own files.
  auto running = runtime / fmt::format("tarnwick-test-tray-{}", getppid());
  std::filesystem::create_directories(ended);
  std::filesystem::create_directories(running);
  ASSERT_TRUE(tray.setup(trays, app));
  EXPECT_FALSE(std::filesystem::exists(ended));
  EXPECT_TRUE(std::filesystem::exists(running));
  auto own = runtime / fmt::format("tarnwick-test-tray-{}", getpid());
  EXPECT_TRUE(std::filesystem::exists(own / "tarnwick-tray-for-dark-panel.png"));
  EXPECT_TRUE(std::filesystem::exists(own / "tarnwick-tray-for-light-panel.png"));
  std::filesystem::remove_all(running);
}

TEST_F(AppIndicatorTrayTest, AHostThatShowsTheIconInTimeIsNotMissing) {
  start_watcher();
  ASSERT_TRUE(tray.setup(trays, app));
  bool missing = false;
  tray.on_host_missing([&] { missing = true; });
  // Runs for the whole second instead of stopping at a condition, since the test is that nothing
  // is reported.
  test_support::run_main_loop_for(1s);
  EXPECT_FALSE(missing);
  EXPECT_TRUE(tray.host_present());
}

// The icons on a panel of each kind, enlarged, for a person to look at:
// artifacts/tray-icon-on-<dark|light>-panel.png in the build tree.
TEST(TrayIconLookTest, TheIconsOnTheirPanelsAreKeptAsArtefacts) {
  auto directory = std::filesystem::path(TARNWICK_TEST_ARTIFACTS);
  std::filesystem::create_directories(directory);
  struct Panel {
    const char* name;
    desktop::TrayIconColour colour;
    guint8 background;
  } panels[] = {{"dark", desktop::TrayIconColour::light, 0x30},
                {"light", desktop::TrayIconColour::dark, 0xe8}};
  constexpr int kScale = 4;
  for (const auto& panel : panels) {
    tray::Image icon = desktop::draw_tray_icon(panel.colour);
    // Taken from the width alone and used for both sides, so the icon must be square.
    int size = static_cast<int>(icon.width) * kScale;
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, size, size);
    guchar* pixels = gdk_pixbuf_get_pixels(picture);
    // Rows in a pixbuf may be padded, so a row starts at y * stride, not at y * size * 3.
    int stride = gdk_pixbuf_get_rowstride(picture);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        // Dividing by the scale repeats each icon pixel in a 4 by 4 block: x from 4 to 7 reads
        // column 1. The last factor is the four bytes of an RGBA pixel.
        const uint8_t* source = &icon.rgba[((y / kScale) * icon.width + x / kScale) * 4];
        for (int channel = 0; channel < 3; ++channel) {
          // Lays the icon over the panel's colour by its alpha. On the dark panel (48), a channel
          // of 255 at alpha 128 gives (255 * 128 + 48 * 127) / 255 = 151; at alpha 0 the
          // background stays 48.
          pixels[y * stride + x * 3 + channel] = static_cast<guchar>(
              (source[channel] * source[3] + panel.background * (255 - source[3])) / 255);
        }
      }
    }
    auto file = directory / fmt::format("tray-icon-on-{}-panel.png", panel.name);
    EXPECT_TRUE(gdk_pixbuf_save(picture, file.c_str(), "png", nullptr, nullptr));
    g_object_unref(picture);
  }
}

}  // namespace
