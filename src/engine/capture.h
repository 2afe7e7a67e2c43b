// Recording the default microphone for one dictation, with the level meter.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/errors.h"
#include "core/event_sink.h"
#include "platform/audio_input.h"

namespace asr {

// A dictation's stop signal: set once by the stop or cancel command, read here.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The wait between two levels; tests script it.
using Pause = std::function<void(std::chrono::milliseconds)>;

inline constexpr std::chrono::milliseconds kLevelInterval{50};

struct SampleBuffer;

// The default input device, open and running for one recording. Each buffer
// that arrives before the stop flag is set is mixed to mono and resampled to
// 16 kHz into the recording; a metered microphone also keeps the mixed
// samples for the level meter.
class Microphone {
 public:
  // Fails with the reason in the words of the log ("No input device
  // available", "Failed to get input config: ...", "Failed to build input
  // stream: ...", "Failed to play stream: ..."); logs nothing itself.
  static errors::Result<Microphone> open(const StopFlag& stop, audio_input::AudioInput& input,
                                         bool metered);

  // The level of what arrived since the last call; 0 when nothing did. Metered only.
  float take_level();
  // A copy of the recording so far; the device goes on adding to it.
  std::vector<float> copy_recording() const;
  // Logs the stream error reported since the last look, if any.
  void log_stream_error();
  // Releases the device, then hands over the whole recording.
  std::vector<float> finish();

 private:
  Microphone() = default;

  std::shared_ptr<SampleBuffer> level_buffer_;  // none when not metered
  std::shared_ptr<SampleBuffer> sample_buffer_;
  // Stream errors arrive on the audio thread, which must not log.
  std::shared_ptr<std::atomic<const char*>> pending_error_;
  std::unique_ptr<audio_input::InputStream> stream_;
};

// Records the system's default input device until `stop` is set and returns
// the recording as mono samples at 16 kHz. Emits "audio:level" (a number from
// 0 to 1) every 50 ms meanwhile. A device that cannot be opened is logged and
// fails at once with a text that names the microphone.
errors::Result<std::vector<float>> capture_until_stopped(const StopFlag& stop, events::EventSink& events);

// The same with the audio input and the pause given.
errors::Result<std::vector<float>> capture_until_stopped(const StopFlag& stop, events::EventSink& events,
                                                         audio_input::AudioInput& input, const Pause& pause);

}  // namespace asr
