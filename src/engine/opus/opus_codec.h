// libopus's encoder behind a small C++ face. It lives apart from the module
// opus_encode because libopus declares a global function of that very name.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct OpusEncoder;

namespace opus_codec {

// Failures carry libopus's own description ("invalid argument", ...).
class VoipEncoder {
 public:
  // A mono VoIP encoder (OPUS_APPLICATION_VOIP) with libopus's defaults.
  static std::expected<VoipEncoder, std::string> create(int32_t sample_rate);

  std::expected<void, std::string> set_bitrate(int32_t bits_per_second);
  // Samples the encoder looks ahead, at its own rate; none when the query fails.
  std::optional<int32_t> lookahead();
  // Encodes one frame into `packet`; returns the packet's size.
  std::expected<size_t, std::string> encode(std::span<const int16_t> frame,
                                            std::span<uint8_t> packet);

 private:
  struct Destroy {
    void operator()(OpusEncoder* encoder) const;
  };
  explicit VoipEncoder(OpusEncoder* encoder) : encoder_(encoder) {}
  std::unique_ptr<OpusEncoder, Destroy> encoder_;
};

}  // namespace opus_codec
