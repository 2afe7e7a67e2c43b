/*
 * Runs 16 kHz mono samples through one libopus encoder in 320-sample (20 ms) steps and adds up the
 * packet sizes. Each packet overwrites the one before, so only the total survives; empty input
 * gives 0.
 */
#include "bare_loop.h"

#include <opus.h>

#include <algorithm>
#include <array>
#include <stdexcept>

size_t bare_opus_loop(std::span<const int16_t> samples, int32_t bitrate) {
  constexpr size_t kFrame = 320;
  int error = OPUS_OK;
  OpusEncoder* encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
  if (error != OPUS_OK) throw std::runtime_error("opus_encoder_create failed");
  opus_encoder_ctl(encoder, OPUS_SET_BITRATE(bitrate));
  std::array<opus_int16, kFrame> last{};
  std::array<unsigned char, 4000> packet{};
  size_t total = 0;
  for (size_t start = 0; start < samples.size(); start += kFrame) {
    const opus_int16* frame = samples.data() + start;
    // opus_encode reads a full frame, so a short tail is copied over zeros: 700 samples make two
    // whole frames, then 60 samples and 260 zeros.
    if (samples.size() - start < kFrame) {
      std::copy(samples.begin() + static_cast<std::ptrdiff_t>(start), samples.end(), last.begin());
      frame = last.data();
    }
    opus_int32 size = opus_encode(encoder, frame, kFrame, packet.data(), packet.size());
    if (size < 0) throw std::runtime_error("opus_encode failed");
    total += static_cast<size_t>(size);
  }
  opus_encoder_destroy(encoder);
  return total;
}
