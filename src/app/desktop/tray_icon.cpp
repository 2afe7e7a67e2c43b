/*
 * Draws the icon by point sampling. Every shape is a yes-or-no test on a point, inked combines
 * these tests into one picture, and draw_tray_icon counts how many samples of a pixel are inked to
 * get its alpha. The tests work in units with y growing downwards; as the picture is 44 units wide
 * and kTrayIconSize is 44, one unit is one pixel. Nothing is kept between calls.
 */
#include "app/desktop/tray_icon.h"

#include <algorithm>
#include <cmath>

namespace desktop {
namespace {

struct Point {
  double x;
  double y;
};

bool in_circle(Point p, Point centre, double radius) {
  return std::hypot(p.x - centre.x, p.y - centre.y) <= radius;
}

bool in_rect(Point p, double left, double top, double right, double bottom) {
  return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom;
}

// A rectangle with round ends at the top and bottom.
bool in_capsule(Point p, double left, double top, double right, double bottom) {
  double radius = (right - left) / 2;
  Point upper{left + radius, top + radius};
  Point lower{left + radius, bottom - radius};
  return in_rect(p, left, upper.y, right, lower.y) || in_circle(p, upper, radius) ||
         in_circle(p, lower, radius);
}

// The sign of each cross product tells on which side of an edge the point lies. The point is
// inside when no two signs differ, so the corners may be given in either winding, and a point on
// an edge (product 0) counts as inside.
bool in_triangle(Point p, Point a, Point b, Point c) {
  auto side = [](Point p, Point from, Point to) {
    return (to.x - from.x) * (p.y - from.y) - (to.y - from.y) * (p.x - from.x);
  };
  double d1 = side(p, a, b);
  double d2 = side(p, b, c);
  double d3 = side(p, c, a);
  bool negative = d1 < 0 || d2 < 0 || d3 < 0;
  bool positive = d1 > 0 || d2 > 0 || d3 > 0;
  return !(negative && positive);
}

// The picture in a 44-unit square.
bool inked(Point p) {
  bool bubble = in_circle(p, {22, 20}, 19) || in_triangle(p, {5, 42}, {9, 28}, {19, 36});
  if (!bubble) return false;
  // The letter lies wholly within the capsule that is cut out below, so it has to be decided
  // first; tested later, it would vanish with the capsule.
  bool initial = in_rect(p, 19.5, 10.5, 24.5, 12.3) || in_rect(p, 21.1, 10.5, 22.9, 21);
  if (initial) return true;
  bool capsule = in_capsule(p, 17.5, 7, 26.5, 24.5);
  double from_holder_centre = std::hypot(p.x - 22, p.y - 20);
  // The lower half of a ring around (22, 20), 2.2 units thick: the limit on y drops the upper half
  // and leaves the U.
  bool holder = p.y >= 20 && from_holder_centre >= 7.5 && from_holder_centre <= 9.7;
  bool stem = in_rect(p, 21, 29, 23, 32.5);
  bool foot = in_rect(p, 16.5, 32.5, 27.5, 34.5);
  bool bars = in_capsule(p, 10, 15, 12, 25) || in_capsule(p, 32, 15, 34, 25) ||
              in_capsule(p, 6, 17.5, 8, 22.5) || in_capsule(p, 36, 17.5, 38, 22.5);
  return !(capsule || holder || stem || foot || bars);
}

}  // namespace

tray::Image draw_tray_icon(TrayIconColour colour) {
  constexpr int kSamples = 4;  // per axis and pixel, for smooth edges
  uint8_t value = colour == TrayIconColour::dark ? 0 : 255;
  tray::Image image{kTrayIconSize, kTrayIconSize, {}};
  image.rgba.reserve(kTrayIconSize * kTrayIconSize * 4);
  for (uint32_t row = 0; row < kTrayIconSize; ++row) {
    for (uint32_t column = 0; column < kTrayIconSize; ++column) {
      int covered = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          // Samples sit at the centres of a 4 by 4 grid within the pixel, at offsets 0.125, 0.375,
          // 0.625 and 0.875 on each axis.
          covered += inked({column + (sx + 0.5) / kSamples, row + (sy + 0.5) / kSamples});
        }
      }
      // With 8 of 16 samples inked this is 127.5, which lround takes to 128; all 16 give 255, so
      // the cast never overflows.
      auto alpha = static_cast<uint8_t>(std::lround(255.0 * covered / (kSamples * kSamples)));
      image.rgba.insert(image.rgba.end(), {value, value, value, alpha});
    }
  }
  return image;
}

}  // namespace desktop
