/*
 * Builds an Ogg Opus file in memory from 16 kHz mono samples that may arrive in pieces. Samples
 * gather in a fixed frame; each full frame is encoded into a packet, which is held back by one
 * frame and then goes through the page writer into a growing buffer. The headers are written at
 * construction, so a failure there shows only at the first add or finish. finish comes last and
 * works once: it closes the stream and hands over the buffer.
 */
#include "engine/opus/opus_encode.h"

#include <ogg/ogg.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <type_traits>

#include "engine/opus/opus_codec.h"

namespace opus_encode {
namespace {

constexpr int kMaxPacketBytes = 4000;  // the largest packet opus_encode returns
constexpr int64_t kGranulePerFrame = 960;  // one frame counted at 48 kHz, as Ogg Opus does

// Appends the lowest `bytes` bytes of the value, least significant first, whatever the machine's
// byte order: 16000 (0x3E80) in four bytes becomes 80 3E 00 00.
void put_le(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The stream's first packet, 19 bytes long. The sample rate in it only describes the input;
// granules count at 48 kHz regardless.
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
  // A copy would share libogg's internal buffers, and both destructors would free them.
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  enum class Mark { Packet, EndOfPage, EndOfStream };

  errors::Result<void> write(std::span<const uint8_t> bytes, int64_t granule, Mark mark) {
    ogg_packet packet{};
    // libogg's field is not const, but ogg_stream_packetin only copies the bytes, so the span need
    // not outlive this call.
    packet.packet = const_cast<unsigned char*>(bytes.data());
    packet.bytes = static_cast<long>(bytes.size());
    packet.b_o_s = packet_count_ == 0;
    packet.e_o_s = mark == Mark::EndOfStream;
    packet.granulepos = granule;
    packet.packetno = packet_count_++;
    if (ogg_stream_packetin(&stream_, &packet) != 0) {
      return errors::fail("ogg write error: the stream refused the packet");
    }
    ogg_page page;
    // pageout yields a page only when enough data has gathered, so audio packets share pages.
    // flush forces out what is waiting, which the headers need: Ogg Opus wants the first header
    // alone on its page and the audio to begin on a fresh one.
    auto next_page = mark == Mark::Packet ? ogg_stream_pageout : ogg_stream_flush;
    while (next_page(&stream_, &page) != 0) {
      // The page points into the stream's own memory, which later calls reuse, so it is copied out
      // at once.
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
  if (std::isnan(sample)) return 0;
  // The clamp must precede the cast, which is undefined for values outside the 16-bit range, as it
  // is for NaN. 1.0 gives 32767, -1.0 gives -32767, and 0.5 gives 16383 (from 16383.5).
  float scaled = std::clamp(sample * 32767.0f, -32768.0f, 32767.0f);
  return static_cast<int16_t>(scaled);  // truncates toward zero
}

std::vector<int16_t> to_pcm16(std::span<const float> samples) {
  std::vector<int16_t> pcm(samples.size());
  std::transform(samples.begin(), samples.end(), pcm.begin(),
                 [](float sample) { return to_pcm16(sample); });
  return pcm;
}

struct StreamEncoder::State {
  // A constructor cannot return an error, so each early return leaves its reason in `failure`,
  // which add and finish test before they touch the encoder.
  explicit State(int32_t bitrate) : writer(static_cast<int>(::getpid())) {
    // One serial per process (above): every file this process writes carries its id.
    auto created = opus_codec::VoipEncoder::create(kSampleRate);
    if (!created) {
      failure = errors::AppError("Opus init error: " + created.error());
      return;
    }
    encoder.emplace(std::move(*created));
    if (auto set = encoder->set_bitrate(bitrate); !set) {
      failure = errors::AppError("Opus bitrate error: " + set.error());
      return;
    }
    // Pre-skip counts 48 kHz samples; the encoder reports 16 kHz ones.
    pre_skip = int64_t{encoder->lookahead().value_or(0)} * 3;
    if (!write(opus_head(static_cast<uint16_t>(pre_skip)), 0, Mark::EndOfPage)) return;
    write(opus_tags(), 0, Mark::EndOfPage);
    pending.reserve(kMaxPacketBytes);
  }

  using Mark = PageWriter::Mark;

  // Keeps the first failure; false once there is one.
  bool write(std::span<const uint8_t> bytes, int64_t granule, Mark mark) {
    if (auto written = writer.write(bytes, granule, mark); !written) failure = written.error();
    return !failure;
  }

  // Encodes the full frame. Its packet waits as `pending` until the next one
  // exists, since only the stream's last packet is marked as its end and a
  // packet is not known to be the last before `finish`.
  bool encode_frame() {
    auto size = encoder->encode(frame, packet);
    if (!size) {
      failure = errors::AppError("Opus encode error: " + size.error());
      return false;
    }
    // The packet written here is the previous frame's, and frames_encoded has not yet been raised,
    // so the granule matches it. With a pre-skip of 312, the first packet gets 312 + 960 = 1272.
    if (frames_encoded > 0 && !write(pending, granule_after(frames_encoded), Mark::Packet)) return false;
    pending.assign(packet.begin(), packet.begin() + static_cast<std::ptrdiff_t>(*size));
    ++frames_encoded;
    frame_fill = 0;
    return true;
  }

  // The granule of the stream after `frames` frames.
  int64_t granule_after(int64_t frames) const { return pre_skip + kGranulePerFrame * frames; }

  std::optional<opus_codec::VoipEncoder> encoder;
  PageWriter writer;
  // In 48 kHz samples: a look-ahead of 104 samples at 16 kHz becomes 312, and a failed query
  // counts as 0.
  int64_t pre_skip = 0;
  std::array<int16_t, kFrameSamples> frame{};
  // Samples waiting in `frame`; below 320 between successful calls, because a full frame is
  // encoded at once.
  size_t frame_fill = 0;
  std::array<uint8_t, kMaxPacketBytes> packet{};
  std::vector<uint8_t> pending;
  int64_t frames_encoded = 0;
  std::optional<errors::AppError> failure;
  bool finished = false;
};

StreamEncoder::StreamEncoder(int32_t bitrate) : state_(std::make_unique<State>(bitrate)) {}
// Defined here, like the moves, because unique_ptr can delete State only where the type is
// complete.
StreamEncoder::~StreamEncoder() = default;
StreamEncoder::StreamEncoder(StreamEncoder&&) noexcept = default;
StreamEncoder& StreamEncoder::operator=(StreamEncoder&&) noexcept = default;

// A call may end in the middle of a frame: 500 samples into an empty frame encode one and leave
// 180 for the next call.
template <class Sample>
errors::Result<void> StreamEncoder::add_samples(std::span<const Sample> samples) {
  State& s = *state_;
  if (s.failure) return errors::fail(*s.failure);
  if (s.finished) return errors::fail("Opus encode error: the stream has ended");
  for (Sample sample : samples) {
    if constexpr (std::is_same_v<Sample, float>) {
      s.frame[s.frame_fill++] = to_pcm16(sample);
    } else {
      s.frame[s.frame_fill++] = sample;
    }
    if (s.frame_fill == s.frame.size() && !s.encode_frame()) return errors::fail(*s.failure);
  }
  return {};
}

errors::Result<void> StreamEncoder::add(std::span<const int16_t> samples) { return add_samples(samples); }

errors::Result<void> StreamEncoder::add(std::span<const float> samples) { return add_samples(samples); }

errors::Result<std::vector<uint8_t>> StreamEncoder::finish() {
  State& s = *state_;
  if (s.failure) return errors::fail(*s.failure);
  if (s.finished) return errors::fail("Opus encode error: the stream has ended");
  s.finished = true;
  if (s.frame_fill > 0) {
    // The rest of the frame still holds samples of the one before, so it is zeroed: 180 waiting
    // samples are followed by 140 zeros.
    std::fill(s.frame.begin() + static_cast<std::ptrdiff_t>(s.frame_fill), s.frame.end(), 0);
    if (!s.encode_frame()) return errors::fail(*s.failure);
  }
  // The packet still held back is now known to be the last. 800 samples make three frames, so it
  // gets the granule pre_skip + 2880.
  bool ended = s.frames_encoded > 0
                   ? s.write(s.pending, s.granule_after(s.frames_encoded), State::Mark::EndOfStream)
                   : s.write({}, 0, State::Mark::EndOfStream);  // no samples: one empty packet
  if (!ended) return errors::fail(*s.failure);
  return s.writer.take();
}

errors::Result<std::vector<uint8_t>> encode(std::span<const int16_t> samples, int32_t bitrate) {
  StreamEncoder encoder(bitrate);
  if (auto added = encoder.add(samples); !added) return errors::fail(added.error());
  return encoder.finish();
}

}  // namespace opus_encode
