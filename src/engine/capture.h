// Recording the default microphone for one dictation, with the level meter.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "core/event_sink.h"
#include "platform/audio_input.h"

namespace asr {

// A dictation's stop signal: set once by the stop or cancel command, read here.
using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The wait between two levels; tests script it.
using Pause = std::function<void(std::chrono::milliseconds)>;

inline constexpr std::chrono::milliseconds kLevelInterval{50};

// Records the system's default input device until `stop` is set and returns
// the recording as mono samples at 16 kHz. Emits "audio:level" (a number from
// 0 to 1) every 50 ms meanwhile. Reports no error: a device that cannot be
// opened is logged and gives no samples at once.
std::vector<float> capture_until_stopped(const StopFlag& stop, events::EventSink& events);

// The same with the audio input and the pause given.
std::vector<float> capture_until_stopped(const StopFlag& stop, events::EventSink& events,
                                         audio_input::AudioInput& input, const Pause& pause);

}  // namespace asr
