// Spoken test audio, made on the spot with espeak-ng and sox (nothing is
// downloaded): mono 32-bit float samples at 16,000 Hz.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// `text` spoken by espeak-ng, resampled by sox to 16 kHz mono.
std::vector<float> speech_samples(const std::string& text);

// At least `seconds` of speech: the text spoken again and again.
std::vector<float> speech_samples_for(double seconds, const std::string& text);

// A sine tone at `frequency` Hz with peak `amplitude`, at 16 kHz.
std::vector<float> tone_samples(double frequency, double seconds, float amplitude = 0.5f);

}  // namespace test_support
