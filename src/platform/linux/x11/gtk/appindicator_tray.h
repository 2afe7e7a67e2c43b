// Tray icons through Ayatana AppIndicator: the icon is published on D-Bus as a
// StatusNotifierItem (or, on a desktop with an old XEmbed tray only, embedded
// there), its menu as a dbusmenu. The icon that stands out on the panel is
// chosen by the theme and follows it when it changes.
#pragma once

#include <chrono>
#include <string>

#include "platform/tray.h"

namespace x11 {

class AppIndicatorTrays final : public tray::TrayService {
 public:
  // `application_id` names the item on the bus; `host_grace` is how long a
  // tray host gets to show a new icon before it counts as missing.
  explicit AppIndicatorTrays(std::string application_id,
                             std::chrono::milliseconds host_grace = std::chrono::seconds(5));

  errors::Result<std::unique_ptr<tray::TrayIcon>> create(tray::Definition definition) override;

 private:
  std::string application_id_;
  std::chrono::milliseconds host_grace_;
};

}  // namespace x11
