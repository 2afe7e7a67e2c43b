// The audio output service: short sounds played on the system's default
// output device, as it is at the moment each one plays.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "core/errors.h"

namespace audio_output {

class AudioOutput {
 public:
  virtual ~AudioOutput() = default;
  // Plays mono 32-bit float samples at `sample_rate` on the default output
  // and returns once they have played. Fails with the service's description
  // when there is no output to play on. It blocks the calling thread for as
  // long as the output takes: call it on a thread that may wait.
  virtual errors::Result<void> play(std::span<const float> samples, uint32_t sample_rate) = 0;
};

// The audio output of this platform.
std::unique_ptr<AudioOutput> make_system_output();

// The system's audio output, made at the first use and kept.
AudioOutput& current();

}  // namespace audio_output
