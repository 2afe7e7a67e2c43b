/*
 * Synthesizes a fading sine tone and plays it on a spawned thread. The shared counter `playing`
 * limits how many tones are under way: play_tone takes a place before spawning, and the thread
 * gives it back after playback, whatever the outcome.
 */
#include "engine/audio/tones.h"

#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <numbers>

namespace tones {
namespace {

constexpr double kLowestFrequency = 20.0;
constexpr double kHighestFrequency = 20'000.0;
constexpr double kLongestSeconds = 1.0;

std::atomic<int> playing{0};

}  // namespace

std::vector<float> sine_tone(double frequency, double seconds, uint32_t sample_rate) {
  const auto count = static_cast<size_t>(std::lround(seconds * sample_rate));
  std::vector<float> samples(count);
  for (size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / sample_rate;
    // The exponent runs from 0 towards 1, so the gain is 0.15 at the start and about 0.012
    // halfway.
    const double gain = kGain * std::pow(double{kFadedGain} / kGain, t / seconds);
    samples[i] = static_cast<float>(gain * std::sin(2.0 * std::numbers::pi * frequency * t));
  }
  return samples;
}

errors::Result<void> play_tone(double frequency, double seconds) {
  return play_tone(frequency, seconds, audio_output::current(), threads::spawn_detached);
}

errors::Result<void> play_tone(double frequency, double seconds, audio_output::AudioOutput& output,
                               const threads::Spawn& spawn) {
  // The negated range test also refuses not-a-number, here and for the length.
  if (!(frequency >= kLowestFrequency && frequency <= kHighestFrequency)) {
    return errors::fail(fmt::format("a tone's frequency is {} to {} Hz", kLowestFrequency, kHighestFrequency));
  }
  if (!(seconds > 0.0 && seconds <= kLongestSeconds)) {
    return errors::fail(fmt::format("a tone's length is above 0 s and at most {} s", kLongestSeconds));
  }
  // fetch_add returns the count before this tone: 0 and 1 pass, while 2 gives its place back and
  // reports success without playing.
  if (playing.fetch_add(1) >= kMostPlayingAtOnce) {
    playing.fetch_sub(1);
    return {};
  }
  // The samples are computed on the caller's thread and owned by the closure, but the output is
  // held by reference and must outlive the playback.
  spawn([&output, samples = sine_tone(frequency, seconds)] {
    (void)output.play(samples, kSampleRate);
    playing.fetch_sub(1);
  });
  return {};
}

}  // namespace tones
