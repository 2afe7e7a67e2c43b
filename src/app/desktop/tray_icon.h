// Tarnwick's tray icon, drawn in code: a round speech bubble with its tail at
// the lower left, out of which a microphone (a capsule with the initial T, on
// a U-shaped holder with stem and foot) and sound bars on both sides are cut.
// One colour; only the alpha channel draws the picture.
#pragma once

#include "platform/tray.h"

namespace desktop {

inline constexpr uint32_t kTrayIconSize = 44;

enum class TrayIconColour {
  dark,   // black, for light panels
  light,  // white, for dark panels
};

tray::Image draw_tray_icon(TrayIconColour colour);

}  // namespace desktop
