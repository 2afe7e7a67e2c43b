#include "platform/linux/x11/keyboard/key_names.h"

#include <X11/XF86keysym.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fmt/format.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

#include "core/unicode_text.h"
#include "platform/hotkey_service.h"
#include "platform/linux/x11/keyboard/key_places.h"

namespace x11 {
namespace {

struct NamedKey {
  std::string_view name;
  uint32_t keysym;
};

// KeyboardEvent.key names of the keys that type no character, with the short
// names that hand-written texts use. The first name of a key is the one
// `describe` writes. The keypad's keys go by their places (key_places.h).
constexpr NamedKey kNamedKeys[] = {
    {"Space", XK_space},
    {"Enter", XK_Return},
    {"Return", XK_Return},
    {"Tab", XK_Tab},
    {"Backspace", XK_BackSpace},
    {"Escape", XK_Escape},
    {"Esc", XK_Escape},
    {"Delete", XK_Delete},
    {"Insert", XK_Insert},
    {"Home", XK_Home},
    {"End", XK_End},
    {"PageUp", XK_Page_Up},
    {"PageDown", XK_Page_Down},
    {"ArrowUp", XK_Up},
    {"ArrowDown", XK_Down},
    {"ArrowLeft", XK_Left},
    {"ArrowRight", XK_Right},
    {"Up", XK_Up},
    {"Down", XK_Down},
    {"Left", XK_Left},
    {"Right", XK_Right},
    {"CapsLock", XK_Caps_Lock},
    {"NumLock", XK_Num_Lock},
    {"ScrollLock", XK_Scroll_Lock},
    {"Pause", XK_Pause},
    {"PrintScreen", XK_Print},
    {"ContextMenu", XK_Menu},
    {"Help", XK_Help},
    {"Clear", XK_Clear},
    {"Cancel", XK_Cancel},
    {"Select", XK_Select},
    {"Execute", XK_Execute},
    {"Find", XK_Find},
    {"Undo", XK_Undo},
    {"Redo", XK_Redo},
    {"AltGraph", XK_ISO_Level3_Shift},
    {"Compose", XK_Multi_key},
    {"AudioVolumeUp", XF86XK_AudioRaiseVolume},
    {"AudioVolumeDown", XF86XK_AudioLowerVolume},
    {"AudioVolumeMute", XF86XK_AudioMute},
    {"MicrophoneToggle", XF86XK_AudioMicMute},
    {"MediaPlayPause", XF86XK_AudioPlay},
    {"MediaPlay", XF86XK_AudioPlay},
    {"MediaPause", XF86XK_AudioPause},
    {"MediaStop", XF86XK_AudioStop},
    {"MediaTrackNext", XF86XK_AudioNext},
    {"MediaTrackPrevious", XF86XK_AudioPrev},
    {"MediaRecord", XF86XK_AudioRecord},
    {"BrowserBack", XF86XK_Back},
    {"BrowserForward", XF86XK_Forward},
    {"BrowserRefresh", XF86XK_Reload},
    {"BrowserStop", XF86XK_Stop},
    {"BrowserSearch", XF86XK_Search},
    {"BrowserFavorites", XF86XK_Favorites},
    {"BrowserHome", XF86XK_HomePage},
    {"LaunchMail", XF86XK_Mail},
    {"LaunchApplication1", XF86XK_MyComputer},
    {"LaunchApplication2", XF86XK_Calculator},
    {"BrightnessUp", XF86XK_MonBrightnessUp},
    {"BrightnessDown", XF86XK_MonBrightnessDown},
    {"Eject", XF86XK_Eject},
    {"Power", XF86XK_PowerOff},
    {"Sleep", XF86XK_Sleep},
    {"WakeUp", XF86XK_WakeUp},
};

struct ModifierName {
  std::string_view name;
  uint32_t modifier;
};

// Linux has no Command key: "CmdOrCtrl" is Control, the Command names are the
// Super key (the page shows "Meta" and "Super" as Cmd too).
constexpr ModifierName kModifierNames[] = {
    {"CmdOrCtrl", hotkeys::kControl},    {"CommandOrControl", hotkeys::kControl},
    {"Control", hotkeys::kControl},      {"Ctrl", hotkeys::kControl},
    {"Shift", hotkeys::kShift},          {"Alt", hotkeys::kAlt},
    {"Option", hotkeys::kAlt},           {"Super", hotkeys::kSuper},
    {"Meta", hotkeys::kSuper},           {"Cmd", hotkeys::kSuper},
    {"Command", hotkeys::kSuper},
};

// The order in which `describe` writes the modifiers: the paste hotkey's.
constexpr ModifierName kModifierOrder[] = {
    {"Control", hotkeys::kControl},
    {"Super", hotkeys::kSuper},
    {"Alt", hotkeys::kAlt},
    {"Shift", hotkeys::kShift},
};

bool same_name(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view trim_ascii(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

struct Key {
  uint32_t keysym;
  // Named by the character it types, not by a key name.
  bool character = false;
  bool letter = false;
};

std::expected<Key, std::string> parse_key(std::string_view name) {
  std::vector<char32_t> points = unicode::code_points(name);
  if (points.size() == 1 && points[0] != U'\uFFFD') {
    // A character: the keys that type it. A letter names both of its cases,
    // and stands as its lower case where that is a letter too ("ẞ", whose
    // lower case "ß" is none, stands as itself). The keysym only names the
    // character: the keyboard's lookup matches the characters that keys type.
    auto cases = letter_cases(points[0]);
    char32_t stands_as = cases && letter_cases(cases->lower) ? cases->lower : points[0];
    return Key{gdk_unicode_to_keyval(stands_as), true, cases.has_value()};
  }
  for (const auto& key : kNamedKeys) {
    if (same_name(name, key.name)) return Key{key.keysym};
  }
  for (const auto& key : keypad_keys()) {
    if (same_name(name, key.place)) return Key{key.keysym};
  }
  if (name.size() >= 2 && (name[0] == 'F' || name[0] == 'f')) {
    // F1 to F35; a number out of any range ("F99999999999") is no key.
    unsigned int number = 0;
    auto digits = name.substr(1);
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error == std::errc() && end == digits.data() + digits.size() && number >= 1 && number <= 35) {
      return Key{XK_F1 + (number - 1)};
    }
  }
  // X's own keysym names ("KP_Add", "XF86AudioPlay") for texts written by
  // hand; a NUL would cut the name short.
  if (name.find('\0') != std::string_view::npos) {
    return std::unexpected(fmt::format("unknown key \"{}\"", unicode::excerpt(name)));
  }
  KeySym keysym = XStringToKeysym(std::string(name).c_str());
  if (keysym != NoSymbol) return Key{static_cast<uint32_t>(keysym)};
  return std::unexpected(fmt::format("unknown key \"{}\"", unicode::excerpt(name)));
}

std::expected<uint32_t, std::string> parse_modifier(std::string_view name) {
  for (const auto& modifier : kModifierNames) {
    if (same_name(name, modifier.name)) return modifier.modifier;
  }
  return std::unexpected(fmt::format("unknown modifier \"{}\"", unicode::excerpt(name)));
}

}  // namespace

std::optional<LetterCases> letter_cases(char32_t character) {
  char utf8[8] = {};
  g_unichar_to_utf8(character, utf8);
  std::vector<char32_t> upper = unicode::code_points(unicode::to_upper(utf8));
  std::vector<char32_t> lower = unicode::code_points(unicode::to_lower(utf8));
  if (upper.size() != 1 || lower.size() != 1 || upper[0] == lower[0]) return std::nullopt;
  return LetterCases{upper[0], lower[0]};
}

std::optional<char32_t> character_of(uint32_t keysym) {
  // The keypad's keysyms stand for characters too ("1"), but name keys of
  // their own.
  if (IsKeypadKey(keysym)) return std::nullopt;
  char32_t character = gdk_keyval_to_unicode(keysym);
  bool control = character < 0x21 || (character >= 0x7f && character <= 0x9f);
  if (control) return std::nullopt;
  return character;
}

std::expected<KeyCombination, std::string> parse_key_combination(std::string_view text) {
  // The key is what follows the last "+", except in a text ending in "++"
  // ("Shift++"), whose key is "+" itself, like the text "+".
  bool has_modifiers = false;
  std::string_view modifiers_part;
  std::string_view key_part = text;
  if (text != "+" && text.ends_with("++")) {
    has_modifiers = true;
    modifiers_part = text.substr(0, text.size() - 2);
    key_part = "+";
  } else if (size_t last = text.rfind('+'); text != "+" && last != std::string_view::npos) {
    has_modifiers = true;
    modifiers_part = text.substr(0, last);
    key_part = text.substr(last + 1);
  }

  KeyCombination combination;
  if (has_modifiers) {
    size_t start = 0;
    while (true) {
      size_t end = std::min(modifiers_part.find('+', start), modifiers_part.size());
      std::string_view name = trim_ascii(modifiers_part.substr(start, end - start));
      if (name.empty()) return std::unexpected("a modifier name is missing");
      auto modifier = parse_modifier(name);
      if (!modifier) return std::unexpected(modifier.error());
      combination.modifiers |= *modifier;
      if (end == modifiers_part.size()) break;
      start = end + 1;
    }
  }

  std::string_view key_name = key_part == " " ? "Space" : trim_ascii(key_part);
  if (key_name.empty()) return std::unexpected("the key is missing");
  auto key = parse_key(key_name);
  if (!key) return std::unexpected(key.error());
  combination.keysym = key->keysym;
  // A character that is no letter comes with the Shift that reaches it (on a
  // US keyboard "@" is Shift+2): that Shift is part of the character, not a
  // modifier on top, so the hotkey is the keys that type the character under
  // any layout. Earlier versions of the settings page stored that Shift
  // ("CmdOrCtrl+Shift+@" for Ctrl+Shift+2): such a text is "CmdOrCtrl+@".
  // A letter names both of its cases, so its Shift says which.
  if (key->character && !key->letter) combination.modifiers &= ~hotkeys::kShift;
  return combination;
}

std::string describe(const KeyCombination& combination) {
  std::string text;
  for (const auto& modifier : kModifierOrder) {
    if (combination.modifiers & modifier.modifier) {
      text += modifier.name;
      text += '+';
    }
  }
  for (const auto& key : kNamedKeys) {
    if (key.keysym == combination.keysym) return text + std::string(key.name);
  }
  for (const auto& key : keypad_keys()) {
    if (key.keysym == combination.keysym) return text + std::string(key.place);
  }
  if (combination.keysym >= XK_F1 && combination.keysym <= XK_F35) {
    return text + fmt::format("F{}", combination.keysym - XK_F1 + 1);
  }
  // A key that types a character is written as that character, as the
  // settings page shows it on its key cap: a letter in upper case where that
  // is the upper case of this letter alone ("é" as "É", and the Cherokee "ꭰ"
  // as the "Ꭰ" its key types; "ı" and "ς" as they are, "I" and "Σ" being
  // also "i"'s and "σ"'s), any other as it is ("ß" has no upper case of one
  // character), escaped where it could disturb a log line.
  if (auto character = character_of(combination.keysym)) {
    auto cases = letter_cases(*character);
    auto upper_cases = cases ? letter_cases(cases->upper) : std::nullopt;
    if (upper_cases && upper_cases->lower == *character) *character = cases->upper;
    char utf8[8] = {};
    g_unichar_to_utf8(*character, utf8);
    return text + unicode::excerpt(utf8);
  }
  const char* name = XKeysymToString(combination.keysym);
  return text + (name ? name : fmt::format("0x{:x}", combination.keysym));
}

}  // namespace x11
