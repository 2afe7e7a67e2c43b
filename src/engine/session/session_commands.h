// The commands with which the recorder page drives a dictation: start, stop,
// cancel, and the polish options of the next stop. They only set flags and
// start the worker thread; the outcome arrives later as "asr:result".
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/app_shell.h"
#include "core/detached_thread.h"
#include "core/errors.h"
#include "engine/session/dictation_worker.h"
#include "engine/session/recording_state.h"
#include "store/db.h"

namespace asr {

// Runs a session's body on a thread of its own that nothing waits for.
using Spawn = threads::Spawn;
using threads::spawn_detached;

// Starts a dictation: local with the loaded model, or through the cloud
// service when the setting asr_source is "cloud". Fails with "Already
// recording", "No model loaded. Please load a model first or switch to cloud
// mode." or, after bringing the settings window to the front, "not_signed_in".
errors::Result<void> start_recording(shell::AppShell& shell, RecordingState& state, db::Database& database,
                                     const DictationTools& tools = DictationTools::real(),
                                     const Spawn& spawn = spawn_detached);

// Ends the recording; its worker goes on to transcribe. Fails with "Not recording".
errors::Result<void> stop_recording(RecordingState& state);

// Ends the recording and drops it: its worker sends nothing. Does nothing when idle.
errors::Result<void> cancel_recording(RecordingState& state);

// The polish options of the dictations that stop from now on. Cannot fail:
// with their lock poisoned, nothing changes.
void set_dictate_options(RecordingState& state, std::string polish_preset,
                         std::optional<std::string> translate_to);

}  // namespace asr
