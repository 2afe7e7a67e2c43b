/*
 * Builds the tray menu from a set of labels and turns the id of a chosen entry into an action.
 * Tray::setup creates the icon with the English labels and keeps it; update_language then swaps
 * the whole menu. The ids written in tray_menu are the ones handle_tray_menu compares, so the two
 * have to change together.
 */
#include "app/desktop/tray_menu.h"

#include "app/desktop/settings_window.h"
#include "app/desktop/tray_icon.h"

namespace desktop {
namespace {

// The first kMaxTrayTextCharacters characters of a page's text, and "…" when
// there were more.
std::string capped(std::string_view text) {
  size_t characters = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    // In UTF-8 the bytes after a character's first have the form 10xxxxxx; counting the others
    // counts characters (code points).
    bool starts_character = (static_cast<unsigned char>(text[at]) & 0xc0) != 0x80;
    // The count is compared before it goes up: the 101st character finds 100 and the text is cut
    // just before its first byte, so no character is split. A text of exactly 100 characters comes
    // back unchanged.
    if (starts_character && characters++ == kMaxTrayTextCharacters) {
      return std::string(text.substr(0, at)) + "…";
    }
  }
  return std::string(text);
}

}  // namespace

app::TrayTexts english_tray_texts() {
  return {"Settings", "History", "Dictionary", "Account", "About", "Check for Updates", "Quit"};
}

std::vector<tray::MenuEntry> tray_menu(const app::TrayTexts& texts) {
  tray::MenuEntry separator;
  separator.separator = true;
  return {
      {"settings", capped(texts.settings) + "...", "CmdOrCtrl+,"},
      {"history", capped(texts.history), std::nullopt},
      {"dictionary", capped(texts.dictionary), std::nullopt},
      {"account", capped(texts.account), std::nullopt},
      {"about", capped(texts.about), std::nullopt},
      {"check_updates", capped(texts.check_updates), std::nullopt},
      separator,
      {"quit", capped(texts.quit) + " Tarnwick", "CmdOrCtrl+Q"},
  };
}

void handle_tray_menu(shell::App& app, std::string_view id) {
  if (id == "quit") {
    app.exit(0);
  } else if (id == "settings" || id == "history" || id == "account" || id == "about") {
    show_settings_window(app, id);
  } else if (id == "dictionary") {
    // The settings window knows this tab by another name than the menu does.
    show_settings_window(app, "vocabulary");
  } else if (id == "check_updates") {
    check_for_updates(app);
  }
}

// The menu callback holds a reference to the app, which therefore has to outlive the icon. On
// failure icon_ stays null, and the other methods then do nothing.
errors::Result<void> Tray::setup(tray::TrayService& service, shell::App& app) {
  auto icon = service.create({
      .id = std::string(kTrayId),
      .icon_for_light_panel = draw_tray_icon(TrayIconColour::dark),
      .icon_for_dark_panel = draw_tray_icon(TrayIconColour::light),
      .tooltip = "Tarnwick",
      .menu = tray_menu(texts_),
      .on_menu = [&app](std::string_view id) { handle_tray_menu(app, id); },
  });
  if (!icon) return errors::fail(icon.error());
  icon_ = std::move(*icon);
  return {};
}

void Tray::update_language(const app::TrayTexts& texts) {
  if (!icon_ || texts == texts_) return;
  // The texts are remembered only once the menu is set, so after a failure the same texts are not
  // taken for a repeat and are tried again.
  if (icon_->set_menu(tray_menu(texts))) texts_ = texts;
}

void Tray::on_host_missing(std::function<void()> callback) {
  if (icon_) icon_->on_host_missing(std::move(callback));
}

}  // namespace desktop
