/*
 * Checks where the recorder overlay is placed and which requests its window gets. Two pure
 * functions pick a monitor and work out a position in points; show_recorder and resize_recorder
 * turn such results into window requests, which the fake window records in order.
 */
#include "app/desktop/recorder_window.h"

#include <gtest/gtest.h>

#include "support/desktop_fakes.h"

namespace {

using shell::Monitor;
using shell::Point;
using test_support::FakeApp;

// Monitors as the shell reports them: their area in points, their scale.
Monitor monitor(double x, double y, double width, double height, double scale, bool primary = false) {
  return {{{x, y}, {width, height}}, scale, primary};
}

// A Mac's main display at scale 2 (2880 x 1800 pixels), a plain one to its
// right (1920 x 1080 pixels at 1440, 0), and the same one at scale 2 (3840 x
// 2160 pixels at 2880, 0): each is 1920 x 1080 points at 1440, 0.
const Monitor kRetina = monitor(0, 0, 1440, 900, 2, true);
// Differs from kRetinaRight in scale alone, so a position that depended on the scale would differ
// between the two.
const Monitor kPlainRight = monitor(1440, 0, 1920, 1080, 1);
const Monitor kRetinaRight = monitor(1440, 0, 1920, 1080, 2);

// Two empty values are the same, an empty and a set one are not. The primary flag is left out, so
// a copy with that flag changed still counts as the same monitor.
bool same(const std::optional<Monitor>& a, const std::optional<Monitor>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return a->area == b->area && a->scale_factor == b->scale_factor;
}

// A monitor holds its left and top edges but not its right and bottom ones. x = 1440 is thus on
// the right-hand monitor, while y = 1080 is on neither, and the choice falls to the primary.
TEST(RecorderPlacementTest, MonitorUnderThePointerThenPrimaryThenFirst) {
  // The flags are swapped so that the primary is second in the list. Falling back to the primary
  // can then be told from falling back to the first.
  Monitor plain_primary = kPlainRight;
  plain_primary.primary = true;
  Monitor retina_secondary = kRetina;
  retina_secondary.primary = false;
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;
    std::optional<Point> pointer;
    std::optional<Monitor> expected;
  } cases[] = {
      {"pointer on the second monitor", {kRetina, kPlainRight}, Point{2000, 500}, kPlainRight},
      {"second monitor at scale 2", {kRetina, kRetinaRight}, Point{2000, 500}, kRetinaRight},
      {"the shared edge belongs to the right-hand monitor", {kRetina, kPlainRight}, Point{1440, 10},
       kPlainRight},
      {"the last point of the left monitor", {kRetina, kPlainRight}, Point{1439.9, 899.9}, kRetina},
      {"the bottom edge is outside", {kRetina, kPlainRight}, Point{1500, 1080}, kRetina},
      {"pointer outside every monitor: the primary", {retina_secondary, plain_primary},
       Point{-5, -5}, plain_primary},
      {"no primary: the first", {retina_secondary, kPlainRight}, Point{9000, 0}, retina_secondary},
      {"no pointer: the primary", {retina_secondary, plain_primary}, std::nullopt, plain_primary},
      {"no monitors at all", {}, Point{10, 10}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(same(desktop::monitor_for_recorder(c.monitors, c.pointer), c.expected));
  }
}

// The overlay is 300 x 80. On the first monitor x = (1440 - 300) / 2 = 570 and y = 900 - 80 - 80 =
// 740. On the right-hand one x = 1440 + (1920 - 300) / 2 = 2250 and y = 1080 - 160 = 920, at
// either scale.
TEST(RecorderPlacementTest, CentredWithItsBottom80PointsAboveTheMonitors) {
  EXPECT_EQ(desktop::recorder_position(kRetina), (Point{570, 740}));
  EXPECT_EQ(desktop::recorder_position(kPlainRight), (Point{2250, 920}));
  EXPECT_EQ(desktop::recorder_position(kRetinaRight), (Point{2250, 920}));
}

// The size is set before the position, and "show" comes last, so the overlay appears in its place.
// It is a plain "show", not the "show focused" of the settings window.
TEST(RecorderWindowTest, ShowSizesPlacesAndShowsWithoutFocusOnTheMonitorUnderThePointer) {
  FakeApp app;
  app.monitor_list = {kRetina, kPlainRight};
  app.pointer = Point{2000, 500};
  desktop::show_recorder(app);
  EXPECT_EQ(app.recorder().requests,
            (std::vector<std::string>{"resize 300x80", "move 2250,920", "show"}));
}

// With no monitor there is nothing to work out a position from, so size and position stay as they
// are.
TEST(RecorderWindowTest, WithoutMonitorsTheOverlayIsOnlyShown) {
  FakeApp app;
  app.pointer = Point{10, 10};
  desktop::show_recorder(app);
  EXPECT_EQ(app.recorder().requests, std::vector<std::string>{"show"});
}

// The bottom edge stays at 740 + 80 = 820, so y is 820 - 400 = 420, then 740, then 820 - 150 =
// 670. Each call starts from the geometry the one before has left.
TEST(RecorderWindowTest, ResizeKeepsTheLeftAndBottomEdges) {
  FakeApp app;
  auto& recorder = app.recorder();
  recorder.where = Point{570, 740};
  recorder.extent = shell::Size{300, 80};
  desktop::resize_recorder(app, 400);
  desktop::resize_recorder(app, 80);
  desktop::resize_recorder(app, 150);
  EXPECT_EQ(recorder.requests, (std::vector<std::string>{"resize 300x400", "move 570,420",
                                                         "resize 300x80", "move 570,740",
                                                         "resize 300x150", "move 570,670"}));
}

// Both position and size are needed to find the bottom edge. If either is unknown, not even the
// resize is requested.
TEST(RecorderWindowTest, ResizeWithoutTheWindowsGeometryDoesNothing) {
  FakeApp app;
  auto& recorder = app.recorder();
  recorder.where = std::nullopt;
  desktop::resize_recorder(app, 400);
  recorder.where = Point{0, 0};
  recorder.extent = std::nullopt;
  desktop::resize_recorder(app, 400);
  EXPECT_TRUE(recorder.requests.empty());
}

// The resize to 400 moves the top to 920 + 80 - 400 = 600. The second show does not keep that
// height: it sets 300x80 and works out the position afresh.
TEST(RecorderWindowTest, ShowAfterAResizeGoesBackTo80) {
  FakeApp app;
  app.monitor_list = {monitor(0, 0, 1920, 1080, 1, true)};
  app.pointer = Point{5, 5};
  desktop::show_recorder(app);
  desktop::resize_recorder(app, 400);
  desktop::show_recorder(app);
  EXPECT_EQ(app.recorder().requests,
            (std::vector<std::string>{"resize 300x80", "move 810,920", "show", "resize 300x400",
                                      "move 810,600", "resize 300x80", "move 810,920", "show"}));
}

// The app has only a settings window here. It must not be used in the recorder's place.
TEST(RecorderWindowTest, WithoutTheWindowEveryOperationDoesNothing) {
  FakeApp app({"settings"});
  desktop::show_recorder(app);
  desktop::resize_recorder(app, 150);
  desktop::hide_recorder(app);
  EXPECT_TRUE(app.settings().requests.empty());
}

}  // namespace
