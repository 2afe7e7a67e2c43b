#include "app/desktop/tray_menu.h"

#include "app/desktop/settings_window.h"
#include "app/desktop/tray_icon.h"

namespace desktop {

std::vector<tray::MenuEntry> tray_menu(const TrayLabels& labels) {
  tray::MenuEntry separator;
  separator.separator = true;
  return {
      {"settings", labels.settings + "...", "CmdOrCtrl+,"},
      {"history", labels.history, std::nullopt},
      {"dictionary", labels.dictionary, std::nullopt},
      {"account", labels.account, std::nullopt},
      {"about", labels.about, std::nullopt},
      {"check_updates", labels.check_updates, std::nullopt},
      separator,
      {"quit", labels.quit + " Tarnwick", "CmdOrCtrl+Q"},
  };
}

void handle_tray_menu(Shell& shell, std::string_view id) {
  if (id == "quit") {
    shell.exit(0);
  } else if (id == "settings" || id == "history" || id == "account" || id == "about") {
    show_settings_window(shell, id);
  } else if (id == "dictionary") {
    show_settings_window(shell, "vocabulary");
  } else if (id == "check_updates") {
    check_for_updates(shell);
  }
}

errors::Result<void> Tray::setup(tray::TrayService& service, Shell& shell) {
  auto icon = service.create({
      .id = std::string(kTrayId),
      .icon_for_light_panel = draw_tray_icon(TrayIconColour::dark),
      .icon_for_dark_panel = draw_tray_icon(TrayIconColour::light),
      .tooltip = "Tarnwick",
      .menu = tray_menu(labels_),
      .on_menu = [&shell](std::string_view id) { handle_tray_menu(shell, id); },
  });
  if (!icon) return errors::fail(icon.error());
  icon_ = std::move(*icon);
  return {};
}

void Tray::update_language(const TrayLabels& labels) {
  if (!icon_ || labels == labels_) return;
  if (icon_->set_menu(tray_menu(labels))) labels_ = labels;
}

void Tray::on_host_missing(std::function<void()> callback) {
  if (icon_) icon_->on_host_missing(std::move(callback));
}

}  // namespace desktop
