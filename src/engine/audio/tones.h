// The short beeps at the start and the stop of a dictation, played on the
// system's default output by the program itself, not in the overlay's page:
// whatever state the output is in (none at all, a sound server without a
// device) can then only make a tone fail, never hold the page.
#pragma once

#include <cstdint>
#include <vector>

#include "core/detached_thread.h"
#include "core/errors.h"
#include "platform/audio_output.h"

namespace tones {

inline constexpr uint32_t kSampleRate = 48000;
inline constexpr float kGain = 0.15f;
// The level the tone has faded to at its end.
inline constexpr float kFadedGain = 0.001f;
// Tones that may wait for the output at once; another is dropped, so an
// output that never lets go holds no more threads than these.
inline constexpr int kMostPlayingAtOnce = 2;

// A sine wave of `frequency` Hz lasting `seconds`, starting at gain 0.15 and
// falling exponentially to 0.001 at its end.
std::vector<float> sine_tone(double frequency, double seconds, uint32_t sample_rate = kSampleRate);

// Plays the tone on a thread of its own and returns at once; its outcome is
// nobody's concern (a tone that cannot play is not heard). Refuses a
// frequency outside 20 to 20,000 Hz and a length outside 0 to 1 s.
errors::Result<void> play_tone(double frequency, double seconds);

// The same on the given output, its threads started by `spawn`.
errors::Result<void> play_tone(double frequency, double seconds, audio_output::AudioOutput& output,
                               const threads::Spawn& spawn);

}  // namespace tones
