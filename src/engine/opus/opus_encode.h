// Recordings as Ogg Opus files (RFC 7845): 16 kHz mono, VoIP, 20 ms frames,
// built in memory. The cloud upload and the audio archive both use it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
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

// The same file built while the samples are still arriving: each `add` encodes
// the whole frames it completes, and `finish` encodes the last, padded frame
// and ends the stream. However the samples are split between the calls, the
// bytes are exactly those `encode` gives for all of them at once (`encode` is
// one `add` and `finish`). The first failure sticks: later calls return it and
// `finish` gives no bytes.
class StreamEncoder {
 public:
  explicit StreamEncoder(int32_t bitrate);
  ~StreamEncoder();
  StreamEncoder(StreamEncoder&&) noexcept;
  StreamEncoder& operator=(StreamEncoder&&) noexcept;

  errors::Result<void> add(std::span<const int16_t> samples);
  // Float samples, each converted with to_pcm16 as it is taken.
  errors::Result<void> add(std::span<const float> samples);
  // The whole file; the encoder is spent afterwards.
  errors::Result<std::vector<uint8_t>> finish();

 private:
  struct State;
  template <class Sample>
  errors::Result<void> add_samples(std::span<const Sample> samples);

  std::unique_ptr<State> state_;
};

}  // namespace opus_encode
