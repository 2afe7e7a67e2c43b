// The tray icon and its menu: the settings window on one of its tabs, an
// update check, and Quit. The labels follow the interface language, which
// both pages send whenever they apply one. Main thread.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "app/commands/desktop_commands.h"
#include "core/errors.h"
#include "platform/tray.h"
#include "shell/app.h"

namespace desktop {

inline constexpr std::string_view kTrayId = "main";

// The labels the menu starts with.
app::TrayTexts english_tray_texts();

// A text of the pages longer than this is cut there (with "…"): a menu entry
// is one short line, and the menu service escapes a label character by
// character on the main loop.
inline constexpr size_t kMaxTrayTextCharacters = 100;

// The entries in menu order: "Settings..." and "Quit Tarnwick" are made of
// their texts; ids, accelerators and the separator never change.
std::vector<tray::MenuEntry> tray_menu(const app::TrayTexts& texts);

// What a chosen entry does.
void handle_tray_menu(shell::App& app, std::string_view id);

class Tray {
 public:
  // Makes the icon with the English menu; fails with the tray service's error.
  errors::Result<void> setup(tray::TrayService& service, shell::App& app);

  // Rebuilds the menu with these texts; the same texts again change nothing.
  // Without the icon, or when the menu cannot be set, the old one stays.
  void update_language(const app::TrayTexts& texts);

  bool exists() const { return icon_ != nullptr; }
  // Whether a tray host shows the icon; false before setup.
  bool host_present() const { return icon_ && icon_->host_present(); }
  // See tray::TrayIcon::on_host_missing; nothing before setup.
  void on_host_missing(std::function<void()> callback);

 private:
  std::unique_ptr<tray::TrayIcon> icon_;
  app::TrayTexts texts_ = english_tray_texts();
};

}  // namespace desktop
