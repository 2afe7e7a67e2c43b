// The tray icon of the desktop: an icon with a tooltip and a menu whose
// entries call one handler with their id.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace tray {

struct MenuEntry {
  std::string id;
  std::string label;
  // In the notation of the hotkey texts ("CmdOrCtrl+Q").
  std::optional<std::string> accelerator;
  bool enabled = true;
  bool separator = false;  // a separator has no id, label or accelerator

  bool operator==(const MenuEntry&) const = default;
};

// Straight 8-bit RGBA pixels, row by row.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

struct Definition {
  std::string id;
  // Drawn for light panels and for dark ones; the tray shows the one that
  // stands out on the panel.
  Image icon_for_light_panel;
  Image icon_for_dark_panel;
  std::string tooltip;
  std::vector<MenuEntry> menu;
  // Called on the main loop with the id of the chosen entry.
  std::function<void(std::string_view id)> on_menu;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // Replaces the whole menu; the handler stays. On failure the old menu stays.
  virtual errors::Result<void> set_menu(const std::vector<MenuEntry>& menu) = 0;
  // Whether a tray host on the desktop shows the icon at this moment.
  virtual bool host_present() const = 0;
  // Calls `callback` once, on the main loop, when no tray host has shown the
  // icon a while after it was made (the panel of a desktop that is still
  // starting gets time to appear). Not called when a host shows it.
  virtual void on_host_missing(std::function<void()> callback) = 0;
};

class TrayService {
 public:
  virtual ~TrayService() = default;
  // Fails with the service's description when the icon cannot be made.
  virtual errors::Result<std::unique_ptr<TrayIcon>> create(Definition definition) = 0;
};

}  // namespace tray
