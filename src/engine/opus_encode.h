// Recordings as Ogg Opus files (RFC 7845): 16 kHz mono, VoIP, 20 ms frames,
// built whole in memory. The cloud upload and the audio archive both use it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace opus_encode {

inline constexpr int kSampleRate = 16000;
inline constexpr int kFrameSamples = 320;  // 20 ms
inline constexpr int kBitrate = 16000;     // what every caller asks for
inline constexpr std::string_view kVendor = "tarnwick opus 1.0.21";

// x * 32767, clamped to the 16-bit range and truncated toward zero; NaN gives 0.
int16_t to_pcm16(float sample);
std::vector<int16_t> to_pcm16(std::span<const float> samples);

// The complete file for 16 kHz mono samples at `bitrate` bits per second. The
// last frame is padded with zeros and the stream is not trimmed to the true
// length. Errors: "Opus init error: ...", "Opus bitrate error: ...",
// "Opus encode error: ...", "ogg write error: ...".
errors::Result<std::vector<uint8_t>> encode(std::span<const int16_t> samples, int32_t bitrate);

}  // namespace opus_encode
