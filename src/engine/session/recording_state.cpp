#include "engine/session/recording_state.h"

#include <utility>

namespace asr {

std::shared_ptr<SessionFlag> new_flag() { return std::make_shared<SessionFlag>(); }

errors::Result<std::shared_ptr<SessionFlag>> install_new_flag(FlagSlot& slot) {
  auto installed = slot.lock();
  if (!installed) return errors::fail(installed.error());
  **installed = new_flag();
  return **installed;
}

errors::Result<void> take_and_set(FlagSlot& slot) {
  auto held = slot.lock();
  if (!held) return errors::fail(held.error());
  if (auto flag = std::exchange(**held, nullptr)) flag->set();
  return {};
}

PolishOptions options_snapshot(RecordingState& state) {
  auto options = state.dictate_options.lock();
  return options ? **options : PolishOptions{};
}

void end_recording_if_current(RecordingState& state, const StopFlag& own) {
  // The commands' lock order: the recording flag held throughout, then the
  // stop flag, then the cancel flag, one at a time.
  auto recording = state.is_recording.lock();
  if (!recording) return;
  {
    auto stop = state.stop_flag.lock();
    if (!stop || **stop != own) return;
    **stop = nullptr;
  }
  if (auto cancel = state.cancel_flag.lock()) **cancel = nullptr;  // installed together with `own`
  **recording = false;
}

}  // namespace asr
