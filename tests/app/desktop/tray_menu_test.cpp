/*
 * Checks the tray menu from its texts to its effects, using a fake app and a fake tray service in
 * place of the desktop. Texts become menu entries, an entry's id goes to the handler, and the
 * handler shows the settings window and sends it events or asks the app to exit. Later tests let a
 * Tray own the icon: setup has to succeed before its menu can be replaced, and closing the
 * settings window depends on that icon being visible. The last test reads the drawn icon's pixels
 * directly.
 */
#include "app/desktop/tray_menu.h"

#include <gtest/gtest.h>

#include "app/desktop/settings_window.h"
#include "app/desktop/tray_icon.h"
#include "support/desktop_fakes.h"

namespace {

using test_support::ExitRequested;
using test_support::FakeApp;
using test_support::FakeTrayService;
using test_support::SentEvent;

// Separators become "---" so that one comparison covers both texts and order, and an index here
// matches the same index in the menu.
std::vector<std::string> labels_of(const std::vector<tray::MenuEntry>& menu) {
  std::vector<std::string> labels;
  for (const auto& entry : menu) labels.push_back(entry.separator ? "---" : entry.label);
  return labels;
}

// The status App::exit was asked for, if it was.
template <class Call>
std::optional<int> exit_status_of(Call&& call) {
  // An exit request arrives as an exception, so a quit can be observed without ending the test
  // process. Another exception type is not caught and fails the calling test.
  try {
    call();
  } catch (const ExitRequested& exit) {
    return exit.status;
  }
  return std::nullopt;
}

TEST(TrayMenuTest, StartsInEnglishWithItsIdsAndAccelerators) {
  auto menu = desktop::tray_menu(desktop::english_tray_texts());
  EXPECT_EQ(labels_of(menu), (std::vector<std::string>{"Settings...", "History", "Dictionary",
                                                       "Account", "About", "Check for Updates",
                                                       "---", "Quit Tarnwick"}));
  std::vector<std::string> ids;
  for (const auto& entry : menu) {
    ids.push_back(entry.id);
    EXPECT_TRUE(entry.enabled);
  }
  // The separator carries an empty id and still counts as an entry, which puts "quit" at index 7
  // rather than 6.
  EXPECT_EQ(ids, (std::vector<std::string>{"settings", "history", "dictionary", "account",
                                           "about", "check_updates", "", "quit"}));
  EXPECT_EQ(menu[0].accelerator, "CmdOrCtrl+,");
  EXPECT_EQ(menu[7].accelerator, "CmdOrCtrl+Q");
  EXPECT_EQ(menu[1].accelerator, std::nullopt);
}

TEST(TrayMenuTest, TranslatedAndEmptyTexts) {
  auto menu = desktop::tray_menu({"Paramètres", "Historique", "Dictionnaire", "Compte",
                                  "À propos", "Rechercher des mises à jour", "Quitter"});
  EXPECT_EQ(menu[0].label, "Paramètres...");
  EXPECT_EQ(menu[5].label, "Rechercher des mises à jour");
  EXPECT_EQ(menu[7].label, "Quitter Tarnwick");
  EXPECT_EQ(menu[0].id, "settings");
  EXPECT_EQ(menu[7].accelerator, "CmdOrCtrl+Q");

  // The suffixes are added whatever the text is, so an empty text leaves just "..." or "
  // Tarnwick".
  auto empty = desktop::tray_menu({"", "", "", "", "", "", ""});
  EXPECT_EQ(empty[0].label, "...");
  EXPECT_EQ(empty[7].label, " Tarnwick");
}

TEST(TrayMenuTest, ATextLongerThanALineIsCutAtACharacter) {
  // "é" takes two bytes in UTF-8, so 50 pairs make 100 characters but 150 bytes. A limit counted
  // in bytes would shorten this text, or could split an "é" in half.
  std::string hundred_characters;
  for (int i = 0; i < 50; ++i) hundred_characters += "é_";
  // 200 KB of underscores, which the menu service would escape one by one.
  std::string huge(200'000, '_');
  auto menu = desktop::tray_menu(
      {huge, hundred_characters, hundred_characters + "x", "Konto", "Über", "Nach Updates suchen", huge});
  // The text is cut before the entry's own suffix is added: "…" marks the cut and the "..." after
  // it belongs to the Settings entry.
  EXPECT_EQ(menu[0].label, std::string(desktop::kMaxTrayTextCharacters, '_') + "…...");
  EXPECT_EQ(menu[1].label, hundred_characters);
  // One character more, 101 in all, loses its last one to the "…", while exactly 100 pass
  // unchanged above.
  EXPECT_EQ(menu[2].label, hundred_characters + "…");
  EXPECT_EQ(menu[3].label, "Konto");
  EXPECT_EQ(menu[4].label, "Über");
  EXPECT_EQ(menu[7].label, std::string(desktop::kMaxTrayTextCharacters, '_') + "… Tarnwick");
}

TEST(TrayMenuTest, EntriesShowTheSettingsWindowOnTheirTabs) {
  // Payloads are JSON text, so the quotes are part of the expected value. An id need not equal its
  // tab: "dictionary" opens "vocabulary". For "check_updates" the order counts too, with the tab
  // opened before the check starts.
  struct Case {
    const char* id;
    std::vector<SentEvent> sent;
  } cases[] = {
      {"settings", {{"settings", "navigate:tab", R"("settings")"}}},
      {"history", {{"settings", "navigate:tab", R"("history")"}}},
      {"dictionary", {{"settings", "navigate:tab", R"("vocabulary")"}}},
      {"account", {{"settings", "navigate:tab", R"("account")"}}},
      {"about", {{"settings", "navigate:tab", R"("about")"}}},
      {"check_updates",
       {{"settings", "navigate:tab", R"("about")"}, {"settings", "updater:check", "null"}}},
      {"unknown", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // A new app for each case keeps the events and window requests of earlier ids out of the
    // comparison.
    FakeApp app;
    EXPECT_EQ(exit_status_of([&] { desktop::handle_tray_menu(app, c.id); }), std::nullopt);
    EXPECT_EQ(app.sent(), c.sent);
    // The window is shown once even when two events follow, and not at all for an unknown id.
    EXPECT_EQ(app.settings().requests,
              c.sent.empty() ? std::vector<std::string>{} : std::vector<std::string>{"show focused"});
    EXPECT_TRUE(app.recorder().requests.empty());
  }
}

TEST(TrayMenuTest, QuitEndsTheApplicationWithStatusZero) {
  FakeApp app;
  EXPECT_EQ(exit_status_of([&] { desktop::handle_tray_menu(app, "quit"); }), 0);
  EXPECT_TRUE(app.sent().empty());
}

TEST(TrayMenuTest, WithoutTheSettingsWindowOnlyQuitDoesAnything) {
  // This app has a recorder window but no settings window, so the entries have nowhere to send
  // their events.
  FakeApp app({"recorder"});
  for (const char* id : {"settings", "dictionary", "check_updates"}) {
    desktop::handle_tray_menu(app, id);
  }
  EXPECT_TRUE(app.sent().empty());
  EXPECT_EQ(exit_status_of([&] { desktop::handle_tray_menu(app, "quit"); }), 0);
}

TEST(TrayTest, SetupMakesTheIconWhoseMenuCallsTheHandler) {
  FakeApp app;
  FakeTrayService service;
  desktop::Tray tray;
  ASSERT_TRUE(tray.setup(service, app));
  ASSERT_TRUE(service.definition);
  EXPECT_EQ(service.definition->id, "main");
  EXPECT_EQ(service.definition->tooltip, "Tarnwick");
  EXPECT_EQ(labels_of(service.definition->menu)[0], "Settings...");
  // Calling the icon's callback stands in for a click, and proves that setup connected the menu to
  // this app.
  service.icon->on_menu("dictionary");
  EXPECT_EQ(app.sent(), (std::vector<SentEvent>{{"settings", "navigate:tab", R"("vocabulary")"}}));
}

TEST(TrayTest, SetupFailsWithTheServicesError) {
  FakeApp app;
  FakeTrayService service;
  service.fail = "no tray today";
  desktop::Tray tray;
  auto made = tray.setup(service, app);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message, "no tray today");
  EXPECT_FALSE(tray.exists());
  tray.update_language({"Einstellungen", "", "", "", "", "", ""});  // no icon: nothing happens
}

TEST(TrayTest, UpdateLanguageIsCheapAndIdempotent) {
  FakeApp app;
  FakeTrayService service;
  desktop::Tray tray;
  ASSERT_TRUE(tray.setup(service, app));
  app::TrayTexts german{"Einstellungen", "Verlauf", "Wörterbuch", "Konto", "Über",
                        "Nach Updates suchen", "Beenden"};
  tray.update_language(desktop::english_tray_texts());  // the menu it has
  tray.update_language(german);
  tray.update_language(german);
  // The menu from setup counts as the first and the German one as the second; repeating a language
  // adds none.
  ASSERT_EQ(service.icon->menus.size(), 2u);
  EXPECT_EQ(labels_of(service.icon->menus[1])[7], "Beenden Tarnwick");

  // A menu that cannot be set leaves the old one, and the next call tries again.
  service.icon->fail_set_menu = true;
  tray.update_language(desktop::english_tray_texts());
  service.icon->fail_set_menu = false;
  // Had the failed call been remembered as the current language, this one would be skipped as a
  // repeat and the count would stay at 2.
  tray.update_language(desktop::english_tray_texts());
  ASSERT_EQ(service.icon->menus.size(), 3u);
  EXPECT_EQ(labels_of(service.icon->menus[2])[0], "Settings...");
}

TEST(SettingsWindowTest, CloseHidesWhileATrayShowsTheIconAndQuitsWithoutOne) {
  FakeApp app;
  FakeTrayService service;
  desktop::Tray tray;
  ASSERT_TRUE(tray.setup(service, app));
  desktop::install_settings_close_behaviour(app, tray);
  auto& settings = app.settings();
  ASSERT_TRUE(settings.close_handler);
  // The close handler returns true when the window is to stay alive, here hidden instead of
  // closed.
  bool kept = false;
  EXPECT_EQ(exit_status_of([&] { kept = settings.close_handler(); }), std::nullopt);
  EXPECT_TRUE(kept);
  EXPECT_EQ(settings.requests, std::vector<std::string>{"hide"});

  // The icon still exists but nothing displays it. A hidden window could then not be reached from
  // the tray, so closing ends the application with status 0.
  service.icon->has_host = false;
  EXPECT_EQ(exit_status_of([&] { settings.close_handler(); }), 0);
}

TEST(TrayIconTest, OneColourForEachPanelWithThePictureInTheAlpha) {
  auto dark = desktop::draw_tray_icon(desktop::TrayIconColour::dark);
  auto light = desktop::draw_tray_icon(desktop::TrayIconColour::light);
  for (const auto* image : {&dark, &light}) {
    ASSERT_EQ(image->width, 44u);
    ASSERT_EQ(image->height, 44u);
    ASSERT_EQ(image->rgba.size(), 44u * 44u * 4u);
  }
  // Pixels lie row by row with four bytes each, alpha last: for (22, 3) that is (3 * 44 + 22) * 4
  // + 3 = 619.
  auto alpha = [](const tray::Image& image, int x, int y) { return image.rgba[(y * 44 + x) * 4 + 3]; };
  size_t opaque = 0;
  for (size_t pixel = 0; pixel < 44 * 44; ++pixel) {
    EXPECT_EQ(dark.rgba[pixel * 4], 0);
    EXPECT_EQ(light.rgba[pixel * 4], 255);
    // Equal alpha means both variants have the same shape and differ in colour alone.
    EXPECT_EQ(dark.rgba[pixel * 4 + 3], light.rgba[pixel * 4 + 3]);
    opaque += dark.rgba[pixel * 4 + 3] == 255;
  }
  // More than 484 of the 1936 pixels must be fully opaque, so a blank or nearly blank picture
  // fails.
  EXPECT_GT(opaque, 44u * 44u / 4);
  EXPECT_EQ(alpha(dark, 0, 0), 0);      // outside the bubble
  EXPECT_EQ(alpha(dark, 22, 3), 255);   // the bubble above the microphone
  EXPECT_EQ(alpha(dark, 19, 20), 0);    // the capsule is cut out
  EXPECT_EQ(alpha(dark, 22, 15), 255);  // but its initial is not
  EXPECT_EQ(alpha(dark, 10, 20), 0);    // a sound bar
}

}  // namespace
