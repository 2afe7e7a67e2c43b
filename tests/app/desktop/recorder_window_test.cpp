#include "app/desktop/recorder_window.h"

#include <gtest/gtest.h>

#include "support/desktop_fakes.h"

namespace {

using test_support::FakeShell;
using windows::Monitor;
using windows::Point;

// The main display of a Retina Mac and a plain one to its right.
const Monitor kRetina{0, 0, 2880, 1800, 2.0};
const Monitor kPlainRight{1440, 0, 1920, 1080, 1.0};
const Monitor kRetinaRight{2880, 0, 3840, 2160, 2.0};

TEST(RecorderPlacementTest, MonitorUnderThePointerThenPrimaryThenFirst) {
  struct Case {
    const char* name;
    std::vector<Monitor> monitors;
    std::optional<Monitor> primary;
    std::optional<Point> pointer;
    std::optional<Monitor> expected;
  } cases[] = {
      {"pointer on the second monitor", {kRetina, kPlainRight}, kRetina, Point{2000, 500},
       kPlainRight},
      {"second monitor at scale 2, compared in points", {kRetina, kRetinaRight}, kRetina,
       Point{2000, 500}, kRetinaRight},
      {"the shared edge belongs to the right-hand monitor", {kRetina, kPlainRight}, kRetina,
       Point{1440, 10}, kPlainRight},
      {"the last point of the left monitor", {kRetina, kPlainRight}, kRetina, Point{1439.9, 899.9},
       kRetina},
      {"the bottom edge is outside", {kPlainRight}, std::nullopt, Point{1500, 1080}, kPlainRight},
      {"pointer outside every monitor: the primary", {kRetina, kPlainRight}, kPlainRight,
       Point{-5, -5}, kPlainRight},
      {"no primary: the first", {kRetina, kPlainRight}, std::nullopt, Point{9000, 0}, kRetina},
      {"no pointer: the primary", {kRetina, kPlainRight}, kPlainRight, std::nullopt, kPlainRight},
      {"no monitors at all", {}, std::nullopt, Point{10, 10}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(desktop::monitor_for_recorder(c.monitors, c.primary, c.pointer), c.expected);
  }
}

TEST(RecorderPlacementTest, CentredWithItsBottom80PointsAboveTheMonitors) {
  EXPECT_EQ(desktop::recorder_position(kRetina), (Point{570, 740}));
  EXPECT_EQ(desktop::recorder_position(kPlainRight), (Point{2250, 920}));
  EXPECT_EQ(desktop::recorder_position(kRetinaRight), (Point{1440 + (1920 - 300) / 2.0, 920}));
}

TEST(RecorderWindowTest, ShowSizesPlacesAndShowsOnTheMonitorUnderThePointer) {
  FakeShell shell;
  auto& recorder = shell.recorder();
  recorder.monitor_list = std::vector<Monitor>{kRetina, kPlainRight};
  recorder.pointer = Point{2000, 500};
  desktop::show_recorder(shell);
  EXPECT_EQ(recorder.requests,
            (std::vector<std::string>{"size 300x80", "position 2250,920", "show"}));
}

TEST(RecorderWindowTest, WithoutMonitorsTheOverlayIsOnlyShown) {
  FakeShell shell;
  shell.recorder().monitor_list = std::nullopt;  // the query failed
  shell.recorder().pointer = Point{10, 10};
  desktop::show_recorder(shell);
  EXPECT_EQ(shell.recorder().requests, std::vector<std::string>{"show"});
}

TEST(RecorderWindowTest, ResizeKeepsTheLeftAndBottomEdges) {
  FakeShell shell;
  auto& recorder = shell.recorder();
  recorder.scale = 2.0;
  recorder.position = windows::PhysicalPosition{1140, 1480};  // (570, 740) in points
  recorder.size = windows::PhysicalSize{600, 160};            // 300 x 80
  desktop::resize_recorder(shell, 400);
  desktop::resize_recorder(shell, 80);
  EXPECT_EQ(recorder.requests, (std::vector<std::string>{"size 300x400", "position 570,420",
                                                         "size 300x80", "position 570,740"}));
}

TEST(RecorderWindowTest, ResizeWithoutAScaleCountsAsOneAndWithoutGeometryDoesNothing) {
  FakeShell shell;
  auto& recorder = shell.recorder();
  recorder.scale = std::nullopt;
  recorder.position = windows::PhysicalPosition{810, 920};
  recorder.size = windows::PhysicalSize{300, 80};
  desktop::resize_recorder(shell, 150);
  EXPECT_EQ(recorder.requests, (std::vector<std::string>{"size 300x150", "position 810,850"}));

  recorder.requests.clear();
  recorder.position = std::nullopt;
  desktop::resize_recorder(shell, 400);
  recorder.position = windows::PhysicalPosition{0, 0};
  recorder.size = std::nullopt;
  desktop::resize_recorder(shell, 400);
  EXPECT_TRUE(recorder.requests.empty());
}

TEST(RecorderWindowTest, ShowAfterAResizeGoesBackTo80) {
  FakeShell shell;
  auto& recorder = shell.recorder();
  recorder.monitor_list = std::vector<Monitor>{{0, 0, 1920, 1080, 1.0}};
  recorder.pointer = Point{5, 5};
  desktop::show_recorder(shell);
  desktop::resize_recorder(shell, 400);
  desktop::show_recorder(shell);
  EXPECT_EQ(recorder.requests,
            (std::vector<std::string>{"size 300x80", "position 810,920", "show", "size 300x400",
                                      "position 810,600", "size 300x80", "position 810,920",
                                      "show"}));
}

TEST(RecorderWindowTest, WithoutTheWindowEveryOperationDoesNothing) {
  FakeShell shell({"settings"});
  desktop::show_recorder(shell);
  desktop::resize_recorder(shell, 150);
  desktop::hide_recorder(shell);
  EXPECT_TRUE(shell.settings().requests.empty());
}

}  // namespace
