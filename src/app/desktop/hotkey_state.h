// The dictation hotkey's toggle: true when its latest press sent
// "hotkey:start" and no press or reset has come since. Registered once as
// shared state; the press handler holds its own reference to the flag.
#pragma once

#include <atomic>
#include <memory>

namespace desktop {

struct HotkeyState {
  std::shared_ptr<std::atomic<bool>> toggle = std::make_shared<std::atomic<bool>>(false);
};

// The recorder page brings the toggle back in step with its own state.
inline void reset_hotkey_state(HotkeyState& state) { state.toggle->store(false); }

}  // namespace desktop
