/*
 * Builds a whole Ogg Opus file in memory from samples that are all present at the start. encode
 * sets up the encoder, writes the two header packets, then encodes frame by frame and passes each
 * packet to the page writer, whose buffer becomes the result. As the number of frames is known
 * beforehand, the last packet can be marked as the stream's end when it is written. A failing step
 * returns its error at once, and the bytes built so far are dropped.
 */
#include "engine/opus_encode.h"

#include <ogg/ogg.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "engine/opus_codec.h"

namespace opus_encode {
namespace {

constexpr int kMaxPacketBytes = 4000;  // the largest packet opus_encode returns
constexpr int64_t kGranulePerFrame = 960;  // one frame counted at 48 kHz, as Ogg Opus does

// Shifts the bytes out lowest first, so the result does not depend on the machine's byte order:
// 312 (0x0138) in two bytes becomes 38 01.
void put_le(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> opus_head(uint16_t pre_skip) {
  std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd'};
  head.push_back(1);  // version
  head.push_back(1);  // channels
  put_le(head, pre_skip, 2);
  put_le(head, kSampleRate, 4);
  put_le(head, 0, 2);  // output gain
  head.push_back(0);   // mapping family: mono/stereo without a table
  return head;
}

// The vendor text goes in with its length in front and no terminator, so the length must be that
// of the bytes inserted.
std::vector<uint8_t> opus_tags() {
  std::vector<uint8_t> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  put_le(tags, kVendor.size(), 4);
  tags.insert(tags.end(), kVendor.begin(), kVendor.end());
  put_le(tags, 0, 4);  // no user comments
  return tags;
}

// Packets into Ogg pages, appended to one growing buffer.
class PageWriter {
 public:
  explicit PageWriter(int serial) { ogg_stream_init(&stream_, serial); }
  ~PageWriter() { ogg_stream_clear(&stream_); }
  // The stream state holds pointers that the destructor frees; a copy would free them a second
  // time.
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  enum class Mark { Packet, EndOfPage, EndOfStream };

  errors::Result<void> write(std::span<const uint8_t> bytes, int64_t granule, Mark mark) {
    ogg_packet packet{};
    packet.packet = const_cast<unsigned char*>(bytes.data());
    packet.bytes = static_cast<long>(bytes.size());
    // Only the first packet carries the beginning-of-stream flag, so the identification header has
    // to be the first write.
    packet.b_o_s = packet_count_ == 0;
    packet.e_o_s = mark == Mark::EndOfStream;
    packet.granulepos = granule;
    packet.packetno = packet_count_++;
    if (ogg_stream_packetin(&stream_, &packet) != 0) {
      return errors::fail("ogg write error: the stream refused the packet");
    }
    ogg_page page;
    // Ordinary packets wait until libogg has enough for a page; the other two marks force the page
    // out, which keeps each header on a page of its own and leaves nothing behind at the end.
    auto next_page = mark == Mark::Packet ? ogg_stream_pageout : ogg_stream_flush;
    while (next_page(&stream_, &page) != 0) {
      out_.insert(out_.end(), page.header, page.header + page.header_len);
      out_.insert(out_.end(), page.body, page.body + page.body_len);
    }
    if (ogg_stream_check(&stream_) != 0) {
      return errors::fail("ogg write error: the stream is in an error state");
    }
    return {};
  }

  std::vector<uint8_t> take() { return std::move(out_); }

 private:
  ogg_stream_state stream_;
  int64_t packet_count_ = 0;
  std::vector<uint8_t> out_;
};

}  // namespace

int16_t to_pcm16(float sample) {
  // NaN would pass through the clamp unchanged, and casting it to an integer is undefined.
  if (std::isnan(sample)) return 0;
  float scaled = std::clamp(sample * 32767.0f, -32768.0f, 32767.0f);
  return static_cast<int16_t>(scaled);  // truncates toward zero
}

std::vector<int16_t> to_pcm16(std::span<const float> samples) {
  std::vector<int16_t> pcm(samples.size());
  std::transform(samples.begin(), samples.end(), pcm.begin(),
                 [](float sample) { return to_pcm16(sample); });
  return pcm;
}

errors::Result<std::vector<uint8_t>> encode(std::span<const int16_t> samples, int32_t bitrate) {
  auto encoder = opus_codec::VoipEncoder::create(kSampleRate);
  if (!encoder) return errors::fail("Opus init error: " + encoder.error());
  if (auto set = encoder->set_bitrate(bitrate); !set) {
    return errors::fail("Opus bitrate error: " + set.error());
  }
  // Pre-skip counts 48 kHz samples; the encoder reports 16 kHz ones.
  int64_t pre_skip = int64_t{encoder->lookahead().value_or(0)} * 3;

  // One serial per process: every file this process writes carries its id.
  PageWriter writer(static_cast<int>(::getpid()));
  using Mark = PageWriter::Mark;
  if (auto written = writer.write(opus_head(static_cast<uint16_t>(pre_skip)), 0, Mark::EndOfPage);
      !written) {
    return errors::fail(written.error());
  }
  if (auto written = writer.write(opus_tags(), 0, Mark::EndOfPage); !written) {
    return errors::fail(written.error());
  }
  // Without samples the loop below would write nothing and the stream would never be marked as
  // ended, so an empty packet carries the mark.
  if (samples.empty()) {
    if (auto written = writer.write({}, 0, Mark::EndOfStream); !written) {
      return errors::fail(written.error());
    }
    return writer.take();
  }

  // Rounds up, so that a partial frame counts as one: 800 samples give 1119 / 320 = 3 frames, and
  // 640 give exactly 2.
  const size_t frames = (samples.size() + kFrameSamples - 1) / kFrameSamples;
  std::array<int16_t, kFrameSamples> frame{};
  std::array<uint8_t, kMaxPacketBytes> packet{};
  for (size_t k = 0; k < frames; ++k) {
    auto chunk = samples.subspan(k * kFrameSamples,
                                 std::min<size_t>(kFrameSamples, samples.size() - k * kFrameSamples));
    std::copy(chunk.begin(), chunk.end(), frame.begin());
    // The array is reused for each frame, so the tail would otherwise keep old samples. Of 800
    // samples the third frame takes 160, followed by 160 zeros.
    std::fill(frame.begin() + static_cast<std::ptrdiff_t>(chunk.size()), frame.end(), 0);
    auto size = encoder->encode(frame, packet);
    if (!size) return errors::fail("Opus encode error: " + size.error());
    bool last = k + 1 == frames;
    // The position at the end of this frame: with a pre-skip of 312, the first two packets get
    // 1272 and 2232.
    int64_t granule = pre_skip + kGranulePerFrame * static_cast<int64_t>(k + 1);
    if (auto written = writer.write(std::span(packet.data(), *size), granule,
                                    last ? Mark::EndOfStream : Mark::Packet);
        !written) {
      return errors::fail(written.error());
    }
  }
  return writer.take();
}

}  // namespace opus_encode
