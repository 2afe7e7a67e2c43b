#include "engine/session/streaming_session.h"

#include <thread>

#include "core/log.h"
#include "engine/session/dictation_worker.h"

namespace asr {

StreamTools StreamTools::real() {
  return {
      .transcribe = asr::transcribe,
      .pause = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); },
      .now = [] { return std::chrono::steady_clock::now(); },
  };
}

void emit_result(events::EventSink& events, std::string_view text, bool final) {
  emit_asr_event(events, AsrEvent{.text = std::string(text),
                                  .raw_text = std::string(text),
                                  .needs_polish = final,
                                  .is_final = final});
}

errors::Result<void> start_recording_stream(events::EventSink& events, RecordingState& state,
                                            const StreamTools& tools, const Spawn& spawn) {
  auto recording = state.is_recording.lock();
  if (!recording) return errors::fail(recording.error());
  if (**recording) return errors::fail("Already recording");
  WhisperContext context;
  {
    auto model = state.whisper_ctx.lock();
    if (!model) return errors::fail(model.error());
    if (!**model) return errors::fail("No model loaded. Please load a model first.");
    context = **model;
  }
  auto stop = install_new_flag(state.stop_flag);
  if (!stop) return errors::fail(stop.error());
  // A cancel flag left by an earlier batch recording must not be what a
  // cancel of this one sets: that would drop the earlier dictation.
  {
    auto cancel = state.cancel_flag.lock();
    if (!cancel) return errors::fail(cancel.error());
    **cancel = nullptr;
  }
  **recording = true;

  spawn([&events, &state, context = std::move(context), stop = std::move(*stop), tools] {
    record_and_stream(context, stop, events, state, tools);
  });
  return {};
}

namespace {

void stream(const WhisperContext& context, const StopFlag& stop, events::EventSink& events, RecordingState& state,
            const StreamTools& tools) {
  auto microphone = Microphone::open(stop, audio_input::current(), Microphone::Use::streaming, audio_input::calls());
  if (!microphone) {
    end_recording_if_current(state, stop);
    emit_result(events, "", true);
    return;
  }

  auto mark = tools.now();
  while (!stop->is_set()) {
    tools.pause(kStreamTick);
    microphone->collect();
    if (std::chrono::duration<double>(tools.now() - mark).count() >= kPartialEverySeconds) {
      // The device goes on adding while the recording so far is transcribed.
      if (!microphone->recording().empty()) {
        std::string partial = tools.transcribe(context, microphone->recording(), std::nullopt);
        if (!partial.empty()) emit_result(events, partial, false);
      }
      mark = tools.now();
    }
    microphone->log_stream_error();
  }

  microphone->finish();
  const std::vector<float>& samples = microphone->recording();
  emit_result(events, samples.empty() ? "" : tools.transcribe(context, samples, std::nullopt), true);
}

}  // namespace

void record_and_stream(const WhisperContext& context, const StopFlag& stop, events::EventSink& events,
                       RecordingState& state, const StreamTools& tools) {
  try {
    stream(context, stop, events, state, tools);
  } catch (...) {
    // As when the microphone cannot be opened: the recording ends (unless a
    // newer one runs) and the page gets the empty final result.
    try {
      logging::line("[asr] streaming dictation failed: " + errors::current_exception_text());
      end_recording_if_current(state, stop);
      emit_result(events, "", true);
    } catch (...) {
      // Nothing more can be told: the shell itself is failing.
    }
  }
}

}  // namespace asr
