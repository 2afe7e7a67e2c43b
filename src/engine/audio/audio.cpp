/*
 * Turns interleaved device samples into mono and then into another rate, measures loudness, and
 * lists input devices by name. The append functions do the conversion work on a buffer the caller
 * owns, while to_mono and resample wrap them with a fresh vector. RunningRms keeps only a sum and
 * a count, so the level of a stream can be read without storing its samples.
 */
#include "engine/audio/audio.h"

#include <cmath>
#include <limits>

#include "platform/audio_input.h"
#include "platform/audio_input_thread.h"

namespace audio {
namespace {

// trunc(length / ratio) as a count: not-a-number or negative gives 0, a
// quotient beyond the size type saturates.
size_t output_count(size_t length, double ratio) {
  double count = static_cast<double>(length) / ratio;
  // Written as a negation because every comparison with not-a-number is false: length 0 with ratio
  // 0 divides to not-a-number and ends here.
  if (!(count > 0)) return 0;
  // The largest size_t rounds up when converted to double, so equality is already out of range,
  // and casting such a value would be undefined.
  if (count >= static_cast<double>(std::numeric_limits<size_t>::max())) {
    return std::numeric_limits<size_t>::max();
  }
  return static_cast<size_t>(count);
}

}  // namespace

void append_mono(std::span<const float> samples, uint16_t channels, std::vector<float>& out) {
  if (channels == 1) {
    out.insert(out.end(), samples.begin(), samples.end());
    return;
  }
  // With zero channels the loop below would never advance.
  if (channels == 0) return;
  const float divisor = static_cast<float>(channels);
  for (size_t frame = 0; frame + channels <= samples.size(); frame += channels) {
    float sum = 0.0f;
    for (size_t channel = 0; channel < channels; ++channel) sum += samples[frame + channel];
    out.push_back(sum / divisor);
  }
}

void append_resampled(std::span<const float> samples, uint32_t from_rate, uint32_t to_rate,
                      std::vector<float>& out) {
  if (from_rate == to_rate) {
    out.insert(out.end(), samples.begin(), samples.end());
    return;
  }
  const double ratio = static_cast<double>(from_rate) / static_cast<double>(to_rate);
  const size_t count = output_count(samples.size(), ratio);
  for (size_t i = 0; i < count; ++i) {
    // Computed from i each time, so rounding errors don't add up. From 44,100 to 16,000 Hz the
    // ratio is 2.75625: output 1 lies at 2.75625 and takes 0.24375 of sample 2 plus 0.75625 of
    // sample 3.
    const double position = static_cast<double>(i) * ratio;
    const double index = std::floor(position);
    if (index + 1 < static_cast<double>(samples.size())) {
      const auto k = static_cast<size_t>(index);
      const double fraction = position - index;
      out.push_back(static_cast<float>(static_cast<double>(samples[k + 1]) * fraction +
                                       (1 - fraction) * static_cast<double>(samples[k])));
    } else if (index < static_cast<double>(samples.size())) {
      // Reached when upsampling: 4 samples from 8,000 to 16,000 Hz give 8, and the last, at
      // position 3.5, has no sample 4 to blend with.
      out.push_back(samples[static_cast<size_t>(index)]);
    } else {
      out.push_back(0.0f);
    }
  }
}

std::vector<float> to_mono(std::span<const float> samples, uint16_t channels) {
  std::vector<float> mono;
  if (channels > 0) mono.reserve(samples.size() / channels);
  append_mono(samples, channels, mono);
  return mono;
}

std::vector<float> resample(std::span<const float> samples, uint32_t from_rate, uint32_t to_rate) {
  std::vector<float> out;
  append_resampled(samples, from_rate, to_rate, out);
  return out;
}

void RunningRms::add(std::span<const float> samples) {
  for (float sample : samples) sum_of_squares_ += sample * sample;
  count_ += samples.size();
}

float RunningRms::rms() const {
  if (count_ == 0) return 0.0f;
  return std::sqrt(sum_of_squares_ / static_cast<float>(count_));
}

float RunningRms::level() const {
  float value = rms();
  // Tested first because std::min with not-a-number as its first argument would return it
  // unchanged.
  if (std::isnan(value)) return 1.0f;
  return std::min(value, 1.0f);
}

float level(std::span<const float> samples) {
  RunningRms sum;
  sum.add(samples);
  return sum.level();
}

errors::Result<std::vector<AudioDevice>> list_audio_devices() {
  return list_audio_devices(audio_input::current(), audio_input::calls());
}

errors::Result<std::vector<AudioDevice>> list_audio_devices(audio_input::AudioInput& input,
                                                            audio_input::CallThread& calls) {
  // The list follows the system: what was plugged in or started since the
  // last look is in it. The look and the listing are one call, so that no
  // other look comes between them.
  using Names = std::vector<std::optional<std::string>>;
  auto names = calls.run<Names>([&input]() -> errors::Result<Names> {
    input.refresh_devices();
    return input.input_device_names();
  });
  if (!names) return errors::fail(names.error());
  std::vector<AudioDevice> devices;
  for (auto& name : *names) {
    // Entries without a name are skipped; the others are moved out, as the list is not used again.
    if (name && *name != "default") devices.push_back({std::move(*name)});
  }
  return devices;
}

}  // namespace audio
