// The tray icon and its menu: the settings window on one of its tabs, an
// update check, and Quit. The labels follow the interface language, which
// both pages send whenever they apply one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/shell_access.h"
#include "core/errors.h"
#include "platform/tray.h"

namespace desktop {

inline constexpr std::string_view kTrayId = "main";

struct TrayLabels {
  std::string settings = "Settings";
  std::string history = "History";
  std::string dictionary = "Dictionary";
  std::string account = "Account";
  std::string about = "About";
  std::string check_updates = "Check for Updates";
  std::string quit = "Quit";

  bool operator==(const TrayLabels&) const = default;
};

// The entries in menu order: "Settings..." and "Quit Tarnwick" are made of
// their labels; ids, accelerators and the separator never change.
std::vector<tray::MenuEntry> tray_menu(const TrayLabels& labels);

// What a chosen entry does.
void handle_tray_menu(Shell& shell, std::string_view id);

class Tray {
 public:
  // Makes the icon with the English menu; fails with the tray service's error.
  errors::Result<void> setup(tray::TrayService& service, Shell& shell);

  // Rebuilds the menu with these labels; the same labels again change
  // nothing. Without the icon, or when the menu cannot be set, the old one stays.
  void update_language(const TrayLabels& labels);

  bool exists() const { return icon_ != nullptr; }
  // Whether a tray host shows the icon; false before setup.
  bool host_present() const { return icon_ && icon_->host_present(); }
  // See tray::TrayIcon::on_host_missing; nothing before setup.
  void on_host_missing(std::function<void()> callback);

 private:
  std::unique_ptr<tray::TrayIcon> icon_;
  TrayLabels labels_;
};

}  // namespace desktop
