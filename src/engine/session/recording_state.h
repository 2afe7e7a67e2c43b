// The dictation engine's shared state: the loaded speech model and the flags
// of the current recording. One exists for the whole process; the session
// commands and the model loader change its fields, each behind its own lock.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/guarded.h"
#include "engine/audio/capture.h"
#include "engine/session/dictations_in_flight.h"
#include "engine/speech/asr.h"

namespace asr {

// A dictation's cancel signal, shared like the stop signal: the state holds
// one reference until the cancel command takes it out, the worker another.
using CancelFlag = std::shared_ptr<SessionFlag>;

// How the next dictations are polished: the preset ("refined" or "faithful"
// from the recorder page) and an optional language to translate into.
struct PolishOptions {
  std::string preset = "refined";
  std::optional<std::string> translate_to = {};

  bool operator==(const PolishOptions&) const = default;
};

struct RecordingState {
  WhisperSlot whisper_ctx;
  guarded::Guarded<StopFlag> stop_flag;
  guarded::Guarded<CancelFlag> cancel_flag;
  // Held by the commands for their whole body while they take the others one at a time.
  guarded::Guarded<bool> is_recording{false};
  guarded::Guarded<PolishOptions> dictate_options;
  // The dictations between their stop and their result, which a quit takes over.
  DictationsInFlight in_flight;
};

using FlagSlot = guarded::Guarded<std::shared_ptr<SessionFlag>>;

// A fresh flag, not set.
std::shared_ptr<SessionFlag> new_flag();

// Puts a fresh flag in the slot in place of the previous one and returns it.
errors::Result<std::shared_ptr<SessionFlag>> install_new_flag(FlagSlot& slot);

// Takes the flag out of the slot, leaving none, and sets it.
errors::Result<void> take_and_set(FlagSlot& slot);

// The options as they are now; the defaults when their lock is poisoned.
PolishOptions options_snapshot(RecordingState& state);

// Ends the recording whose microphone could not be opened, so that the next
// start does not find it still running. Only while `own` is still the
// installed stop flag: a newer recording, with flags of its own, is left alone.
void end_recording_if_current(RecordingState& state, const StopFlag& own);

}  // namespace asr
