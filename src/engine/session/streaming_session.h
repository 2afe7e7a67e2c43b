// The streaming dictation: local only, it sends the transcript of everything
// recorded so far every three seconds, and the whole recording's once more
// after the stop. It ends through the same stop and cancel commands as a
// batch dictation.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/event_sink.h"
#include "engine/session/recording_state.h"
#include "engine/session/session_commands.h"

namespace asr {

inline constexpr std::chrono::milliseconds kStreamTick{100};
inline constexpr double kPartialEverySeconds = 3.0;

// What the streaming thread uses besides the microphone; tests put fakes in
// their place (and a fake audio input in place of the system's).
struct StreamTools {
  std::function<std::string(const WhisperContext&, std::span<const float>, const std::optional<std::string>&)>
      transcribe;
  Pause pause;
  std::function<std::chrono::steady_clock::time_point()> now;

  // Whisper, a real sleep and the monotonic clock.
  static StreamTools real();
};

// Starts a streaming dictation with the loaded model. Fails with "Already
// recording" or "No model loaded. Please load a model first.". Reads no
// setting and needs no sign-in.
errors::Result<void> start_recording_stream(events::EventSink& events, RecordingState& state,
                                            const StreamTools& tools = StreamTools::real(),
                                            const Spawn& spawn = spawn_detached);

// The streaming thread's body: partial results while the stop flag is unset,
// then the final result. A microphone that cannot be opened, or an exception
// from anywhere inside, gives the empty final result at once and ends the
// recording, unless a newer one runs; no exception leaves the thread.
void record_and_stream(const WhisperContext& context, const StopFlag& stop, events::EventSink& events,
                       RecordingState& state, const StreamTools& tools);

// Sends one streaming result as "asr:result": the transcript as text and raw
// text, `needs_polish` and `is_final` both the final flag.
void emit_result(events::EventSink& events, std::string_view text, bool final);

}  // namespace asr
