/*
 * Turns the two hotkey texts into registrations with the hotkey service, and their presses into
 * page events. A change runs from register_all through replace_set, which parses both texts,
 * releases the old keys and has register_set take the new ones. registered_ keeps the set that
 * should hold keys, also while suspended_ is true and none are held, and resume registers from it.
 * The toggle lives in the shared state store, so its value outlasts a change of hotkeys.
 */
#include "app/desktop/hotkeys.h"

#include <fmt/format.h>

#include <vector>

#include "core/log.h"
#include "core/unicode_text.h"
#include "store/settings.h"

namespace desktop {
namespace {

// The handler of one registration: presses only (there is no push-to-talk);
// a press that is both hotkeys counts as the dictation hotkey.
hotkeys::Handler press_handler(events::EventSink& events,
                               std::shared_ptr<std::atomic<bool>> toggle,
                               std::optional<hotkeys::Hotkey> dictate,
                               std::optional<hotkeys::Hotkey> paste, Spawner spawn) {
  // The sink is captured by reference, so it must outlive the registration; the toggle is kept
  // alive by the handler's own share.
  return [&events, toggle = std::move(toggle), dictate, paste, spawn = std::move(spawn)](
             const hotkeys::Hotkey& hotkey, hotkeys::KeyState state) {
    if (state != hotkeys::KeyState::pressed) return;
    if (dictate && hotkey == *dictate) {
      // One atomic flip, so two quick presses give one start and one stop.
      bool was_on = toggle->load();
      // A failed exchange reloads was_on with the current value, so the retry flips what is there
      // now. After success was_on holds the state before the flip: false means this press starts.
      while (!toggle->compare_exchange_weak(was_on, !was_on)) {
      }
      events.emit(was_on ? "hotkey:stop" : "hotkey:start", nullptr);
    } else if (paste && hotkey == *paste) {
      spawn([&events] { events.emit("paste:last", nullptr); });
    }
  };
}

// Quoted and escaped first, then cut: a stored text may be of any length.
std::string shown(std::string_view text) {
  return unicode::excerpt(errors::debug_quoted(text.empty() ? std::string_view("<disabled>") : text));
}

}  // namespace

Hotkeys::Hotkeys(hotkeys::HotkeyService& service, events::EventSink& events,
                 shell::StateStore& state, Spawner spawn)
    : service_(service), events_(events), state_(state), spawn_(std::move(spawn)) {}

errors::Result<void> Hotkeys::register_set(const Set& set, Chosen chosen) {
  // Looked up before the empty check, so even a set without hotkeys fails until the state is
  // registered.
  HotkeyState* state = state_.get<HotkeyState>();
  if (!state) return errors::fail("The hotkey state is not registered");
  // With Chosen::dictate the dictation hotkey fails on taken keys while the paste hotkey waits;
  // with Chosen::none both wait.
  auto when_unplaced = [chosen](Chosen which) {
    return chosen == which ? hotkeys::WhenUnplaced::fail : hotkeys::WhenUnplaced::wait;
  };
  std::vector<hotkeys::Registration> list;
  if (set.dictate) list.push_back({*set.dictate, when_unplaced(Chosen::dictate)});
  if (set.paste) list.push_back({*set.paste, when_unplaced(Chosen::paste)});
  if (list.empty()) return {};
  return service_.register_hotkeys(
      list, press_handler(events_, state->toggle, set.dictate, set.paste, spawn_));
}

errors::Result<void> Hotkeys::register_all(std::string_view dictate, std::string_view paste,
                                           Chosen chosen) {
  auto result = replace_set(dictate, paste, chosen);
  // Done after a failure too, since replace_set may have put the old set's keys back in the middle
  // of a capture.
  if (suspended_) release_keys();
  return result;
}

errors::Result<void> Hotkeys::replace_set(std::string_view dictate, std::string_view paste,
                                          Chosen chosen) {
  Set next;
  if (!unicode::is_blank(dictate)) {
    auto parsed = service_.parse(dictate);
    if (!parsed) return errors::fail(fmt::format("Invalid dictate hotkey: {}", unicode::excerpt(dictate)));
    next.dictate = *parsed;
  }
  if (!unicode::is_blank(paste)) {
    auto parsed = service_.parse(paste);
    // Linux has one Control key: "CmdOrCtrl+Shift+L" and "Control+Shift+L"
    // are one combination, and the second could never be pressed.
    bool same = parsed && next.dictate && *parsed == *next.dictate;
    if (!parsed || (same && chosen != Chosen::none)) {
      return errors::fail(fmt::format("Invalid paste hotkey: {}", unicode::excerpt(paste)));
    }
    if (same) {
      logging::line(fmt::format(
          "[hotkeys] The paste hotkey {} is the same key combination as the dictation hotkey {}: it "
          "waits until one of them is changed",
          shown(paste), shown(dictate)));
    } else {
      // A paste hotkey equal to the dictation hotkey stays out of the set, so resume does not
      // bring it back; a later register_all with differing texts does.
      next.paste = *parsed;
    }
  }

  // Emptied first, so the return for two disabled hotkeys leaves nothing for resume to register; a
  // failed release puts the set back.
  Set previous = std::exchange(registered_, {});
  if (auto released = service_.unregister_all(); !released) {
    registered_ = previous;
    return released;
  }
  if (!next.dictate && !next.paste) {
    logging::line("[hotkeys] Both hotkeys disabled — none registered");
    return {};
  }
  if (auto registered = register_set(next, chosen); !registered) {
    // The service released what it had taken of the new set: the old set
    // goes back, so the user keeps working hotkeys.
    if (register_set(previous, Chosen::none)) registered_ = previous;
    return registered;
  }
  registered_ = next;
  logging::line(
      fmt::format("[hotkeys] Registered dictate={} paste={}", shown(dictate), shown(paste)));
  return {};
}

// Leaves registered_ alone: the set is still wanted, only its keys are given up.
void Hotkeys::release_keys() {
  if (auto released = service_.unregister_all(); !released) {
    logging::line("[hotkeys] Could not let go of the hotkeys' keys: " + released.error().message);
  }
}

void Hotkeys::suspend() {
  if (suspended_) return;
  suspended_ = true;
  release_keys();
  logging::line("[hotkeys] A hotkey capture waits: the hotkeys are off until it ends");
}

void Hotkeys::resume() {
  if (!suspended_) return;
  suspended_ = false;
  // On failure the set is dropped and suspended_ is already false, so another resume does nothing;
  // hotkeys return only through register_all.
  if (auto registered = register_set(registered_, Chosen::none); !registered) {
    registered_ = {};
    logging::line("[hotkeys] The hotkeys could not take their keys again: " + registered.error().message);
    return;
  }
  logging::line("[hotkeys] The hotkey capture has ended: the hotkeys are on again");
}

// The other text comes from the settings, not from registered_, so a paste hotkey left out as a
// duplicate gets its keys once the dictation hotkey differs.
errors::Result<void> Hotkeys::update_hotkey(std::string_view new_hotkey) {
  std::string paste = settings::read_setting("paste_hotkey").value_or(std::string(kDefaultPasteHotkey));
  return register_all(new_hotkey, paste, Chosen::dictate);
}

errors::Result<void> Hotkeys::update_paste_hotkey(std::string_view new_paste_hotkey) {
  std::string dictate = settings::read_setting("hotkey").value_or(std::string(kDefaultDictateHotkey));
  return register_all(dictate, new_paste_hotkey, Chosen::paste);
}

}  // namespace desktop
