/*
 * Wraps libopus's C calls so that a unique_ptr owns the encoder and failures come back as values
 * with libopus's error text. Encoders come only from create, which hands over a working one or
 * nothing.
 */
#include "engine/opus/opus_codec.h"

#include <opus.h>

namespace opus_codec {

void VoipEncoder::Destroy::operator()(OpusEncoder* encoder) const {
  opus_encoder_destroy(encoder);
}

std::expected<VoipEncoder, std::string> VoipEncoder::create(int32_t sample_rate) {
  int error = OPUS_OK;
  OpusEncoder* encoder = opus_encoder_create(sample_rate, 1, OPUS_APPLICATION_VOIP, &error);
  if (error != OPUS_OK || !encoder) {
    if (encoder) opus_encoder_destroy(encoder);
    return std::unexpected(opus_strerror(error));
  }
  return VoipEncoder(encoder);
}

std::expected<void, std::string> VoipEncoder::set_bitrate(int32_t bits_per_second) {
  int error = opus_encoder_ctl(encoder_.get(), OPUS_SET_BITRATE(bits_per_second));
  if (error != OPUS_OK) return std::unexpected(opus_strerror(error));
  return {};
}

std::optional<int32_t> VoipEncoder::lookahead() {
  opus_int32 samples = 0;
  if (opus_encoder_ctl(encoder_.get(), OPUS_GET_LOOKAHEAD(&samples)) != OPUS_OK) return std::nullopt;
  return samples;
}

std::expected<size_t, std::string> VoipEncoder::encode(std::span<const int16_t> frame,
                                                       std::span<uint8_t> packet) {
  // libopus wants the frame's length in samples per channel, which for mono is the whole span, and
  // accepts only certain durations. A negative result is an error code, so it must be tested
  // before the cast to size_t.
  opus_int32 size = opus_encode(encoder_.get(), frame.data(), static_cast<int>(frame.size()),
                                packet.data(), static_cast<opus_int32>(packet.size()));
  if (size < 0) return std::unexpected(opus_strerror(size));
  return static_cast<size_t>(size);
}

}  // namespace opus_codec
