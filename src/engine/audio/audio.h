// The engine's audio conversions (to its one in-memory form: mono 32-bit float
// samples at 16,000 Hz), the level meter's value and the input device list.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "core/errors.h"
#include "platform/audio_input.h"
#include "platform/audio_input_thread.h"

namespace audio {

// One input device as the settings page lists it: {"name": "..."}.
struct AudioDevice {
  std::string name;

  bool operator==(const AudioDevice&) const = default;
};
template <class Json>
void to_json(Json& json, const AudioDevice& device) {
  json = Json::object();
  json["name"] = device.name;
}

// Interleaved frames mixed to one channel: each frame's samples summed in
// channel order, divided by the channel count. A trailing partial frame is
// dropped.
std::vector<float> to_mono(std::span<const float> samples, uint16_t channels);

// Linear interpolation from one rate to another, with no filter and nothing
// carried between calls: n samples give trunc(n / (from / to)) samples, and
// the last ones repeat the last input where it has no successor.
std::vector<float> resample(std::span<const float> samples, uint32_t from_rate, uint32_t to_rate);

// The same two conversions appended to `out`, so that a caller that keeps its
// buffers (the audio callback) allocates nothing once they are large enough.
void append_mono(std::span<const float> samples, uint16_t channels, std::vector<float>& out);
void append_resampled(std::span<const float> samples, uint32_t from_rate, uint32_t to_rate,
                      std::vector<float>& out);

// The meter's level: the RMS of the samples in 32-bit float, capped at 1.0;
// not-a-number gives 1.0 and no samples give 0.0.
float level(std::span<const float> samples);

// The root mean square summed up as the samples arrive: the squares are added
// in arrival order in 32-bit float, so adding buffers one by one gives exactly
// the figure of all of them together.
class RunningRms {
 public:
  void add(std::span<const float> samples);
  // sqrt(sum of squares / count) in 32-bit float; 0 with no samples.
  float rms() const;
  // The meter's level: rms() capped at 1.0, not-a-number giving 1.0.
  float level() const;

 private:
  float sum_of_squares_ = 0.0f;
  size_t count_ = 0;
};

// The input devices of the system as they are now (the audio input looks at
// them again first), never one named "default" (that name is the setting's
// own value for "whatever the system's default is"). Fails with the audio
// input's text, or with audio_input::kNotAnswering when the sound system
// does not answer within the call thread's bound.
errors::Result<std::vector<AudioDevice>> list_audio_devices();

// The same on the given audio input, through the given call thread.
errors::Result<std::vector<AudioDevice>> list_audio_devices(audio_input::AudioInput& input,
                                                            audio_input::CallThread& calls);

}  // namespace audio
