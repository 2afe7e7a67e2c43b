// The two global hotkeys: the dictation hotkey, whose presses alternately
// send "hotkey:start" and "hotkey:stop" to every page, and the paste-last
// hotkey, whose presses send "paste:last". One never costs the other: both
// texts are checked before anything is released, a hotkey as stored whose
// keys are taken (by another program, or by the other hotkey) waits for them
// while the other works, and a new hotkey that cannot be registered gives way
// to the set before it. While the user captures a new hotkey, the hotkeys
// hold no keys at all.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop/hotkey_state.h"
#include "core/detached_thread.h"
#include "core/errors.h"
#include "core/event_sink.h"
#include "platform/hotkey_service.h"
#include "shell/state_store.h"

namespace desktop {

// The stored defaults, used when a stored hotkey cannot be read.
inline constexpr std::string_view kDefaultDictateHotkey = "CmdOrCtrl+Shift+Space";
inline constexpr std::string_view kDefaultPasteHotkey = "Control+Shift+L";

using threads::spawn_detached;
using Spawner = threads::Spawn;

class Hotkeys {
 public:
  // `state` holds (from the setup step on) the shared HotkeyState.
  Hotkeys(hotkeys::HotkeyService& service, events::EventSink& events, shell::StateStore& state,
          Spawner spawn = spawn_detached);

  // Which of the two texts the user has just chosen: it is refused when it
  // cannot be registered. A text as stored (the other one, or both at start)
  // is never refused for its keys: it waits for them.
  enum class Chosen { none, dictate, paste };

  // Replaces the registered hotkeys with these two texts; a text that is
  // blank disables its hotkey. Fails with "Invalid dictate hotkey: <text>" or
  // "Invalid paste hotkey: <text>" before anything changes, or with the
  // service's text when it cannot register the chosen one; the hotkeys of
  // before are then registered again. Two texts of one combination: a chosen
  // one is refused as "Invalid paste hotkey"; stored ones (an earlier
  // version's captures told "CmdOrCtrl+Shift+/" from "CmdOrCtrl+/") leave the
  // keys to the dictation hotkey, and the paste hotkey waits.
  errors::Result<void> register_all(std::string_view dictate, std::string_view paste,
                                    Chosen chosen = Chosen::none);

  // A new dictation hotkey with the stored paste hotkey, and the twin. The
  // page has stored the new text already.
  errors::Result<void> update_hotkey(std::string_view new_hotkey);
  errors::Result<void> update_paste_hotkey(std::string_view new_paste_hotkey);

  // While a hotkey capture waits, the hotkeys let go of their keys, so that
  // every key the user presses, a current hotkey included, reaches the
  // capture as it is. A registration meanwhile is checked and refused as
  // ever, then lets go again; `resume` has the latest set take its keys (a
  // stored one whose keys are taken waits for them). Each is a no-op when
  // the hotkeys already are so.
  void suspend();
  void resume();
  bool suspended() const { return suspended_; }

 private:
  struct Set {
    std::optional<hotkeys::Hotkey> dictate;
    std::optional<hotkeys::Hotkey> paste;
  };

  errors::Result<void> register_set(const Set& set, Chosen chosen);
  errors::Result<void> replace_set(std::string_view dictate, std::string_view paste, Chosen chosen);
  void release_keys();

  hotkeys::HotkeyService& service_;
  events::EventSink& events_;
  shell::StateStore& state_;
  Spawner spawn_;
  Set registered_;
  bool suspended_ = false;
};

}  // namespace desktop
