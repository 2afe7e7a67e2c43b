// The program's icon as the windows (and, as a fallback, the tray) show it:
// 32 x 32 pixels, 8-bit RGBA (not premultiplied), rows from the top. The
// pixels are drawn at build time from icons/tarnwick.svg.
#pragma once

#include <cstdint>
#include <span>

namespace app_config {

struct WindowIcon {
  std::span<const uint8_t> rgba;  // width * height * 4 bytes
  uint32_t width = 0;
  uint32_t height = 0;
};

WindowIcon default_window_icon();

}  // namespace app_config
