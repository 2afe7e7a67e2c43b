/*
 * Encodes generated tones and speech to Ogg Opus and checks the resulting bytes from several
 * sides. The layout test splits the file into pages and packets, the tone test decodes it again
 * and measures the sound, and opusinfo judges it as an outside reader. The last test takes the
 * one-call encode as its reference and holds the streaming encoder to the same bytes. Input is 16
 * kHz mono, while pre-skip and granules count at 48 kHz, so a factor of three runs through the
 * numbers.
 */
#include "engine/opus/opus_encode.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

#include "support/ogg_opus_reader.h"
#include "support/speech.h"
#include "support/temp_home.h"

namespace {

using test_support::OggPage;
using Packets = std::vector<std::vector<uint8_t>>;

// libopus's VoIP encoder at 16 kHz looks 104 samples ahead (2.5 ms + 4 ms);
// the pre-skip counts them at 48 kHz.
constexpr int64_t kPreSkip = 312;

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The 19-byte identification header, its numbers little-endian: version 1, one channel, the
// pre-skip, the input rate, no gain, mapping family 0. Pre-skip 312 is 0x0138 and so gives 0x38,
// 0x01; the rate 16000 is 0x3e80 and gives 0x80, 0x3e, 0, 0.
std::vector<uint8_t> expected_head() {
  auto head = bytes_of("OpusHead");
  std::vector<uint8_t> rest = {1, 1, kPreSkip & 0xff, kPreSkip >> 8, 0x80, 0x3e, 0, 0, 0, 0, 0};
  head.insert(head.end(), rest.begin(), rest.end());
  return head;
}

// The comment header: a 32-bit little-endian length, the vendor string, then a comment count of
// zero. The 20 is the length of the vendor string and must change with it.
std::vector<uint8_t> expected_tags() {
  auto tags = bytes_of("OpusTags");
  std::vector<uint8_t> length = {20, 0, 0, 0};
  tags.insert(tags.end(), length.begin(), length.end());
  auto vendor = bytes_of("tarnwick opus 1.0.21");
  tags.insert(tags.end(), vendor.begin(), vendor.end());
  std::vector<uint8_t> no_comments = {0, 0, 0, 0};
  tags.insert(tags.end(), no_comments.begin(), no_comments.end());
  return tags;
}

// Throws on failure because ASSERT macros need a function returning void; googletest reports the
// exception as a failure of the calling test.
std::vector<uint8_t> encode_floats(const std::vector<float>& samples) {
  auto file = opus_encode::encode(opus_encode::to_pcm16(samples), opus_encode::kBitrate);
  if (!file) throw std::runtime_error(file.error().message);
  return *file;
}

// Needs at least one sample: an empty span divides zero by zero and gives NaN.
double rms(std::span<const float> samples) {
  double sum = 0;
  for (float s : samples) sum += double{s} * s;
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

TEST(OpusEncodeTest, FloatSamplesBecome16BitByScalingClampingAndTruncating) {
  struct Case {
    float sample;
    int16_t expected;
  } cases[] = {
      {0.0f, 0},          {1.0f, 32767},     {-1.0f, -32767},  {0.5f, 16383},
      {-0.5f, -16383},    {2.0f, 32767},     {-2.0f, -32768},  {1e-6f, 0},
      {std::numeric_limits<float>::infinity(), 32767},
      {-std::numeric_limits<float>::infinity(), -32768},
      {std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opus_encode::to_pcm16(c.sample), c.expected) << c.sample;
  }
}

// A packet holds 320 samples at 16 kHz, which is 960 at 48 kHz. So 321 samples need two packets
// and end at 312 + 1920 = 2232: the granule counts the padded frame in full.
TEST(OpusEncodeTest, PagesPacketsAndGranulesFollowTheOggOpusLayout) {
  struct Case {
    size_t samples;
    size_t audio_packets;
    int64_t last_granule;
  } cases[] = {
      {0, 1, 0},  // one empty packet ends the stream
      {320, 1, kPreSkip + 960},
      {321, 2, kPreSkip + 1920},
      {8000, 25, kPreSkip + 24000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    // The helper takes seconds, so the sample count is divided by the rate.
    auto file = encode_floats(test_support::tone_samples(440, static_cast<double>(c.samples) / 16000));
    std::vector<OggPage> pages = test_support::read_ogg_pages(file);
    ASSERT_GE(pages.size(), 3u);

    // Each header alone on its page, the first page alone marked as the start.
    EXPECT_EQ(pages[0].packets, Packets{expected_head()});
    EXPECT_EQ(pages[0].granule, 0);
    EXPECT_EQ(pages[1].packets, Packets{expected_tags()});
    EXPECT_EQ(pages[1].granule, 0);

    size_t packets_so_far = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& page = pages[i];
      // The stream's serial is the process id, which the test shares because the encoder runs in
      // its process.
      EXPECT_EQ(page.serial, static_cast<uint32_t>(::getpid()));
      EXPECT_EQ(page.begins_stream, i == 0);
      EXPECT_EQ(page.ends_stream, i + 1 == pages.size());
      if (i < 2) continue;
      packets_so_far += page.packets.size();
      // A granule is the running total at the end of the page's last packet, so it grows with the
      // packets of earlier pages too.
      int64_t expected_granule = c.samples == 0 ? 0 : kPreSkip + 960 * int64_t(packets_so_far);
      if (!page.packets.empty()) {
        EXPECT_EQ(page.granule, expected_granule);
      }
    }
    EXPECT_EQ(packets_so_far, c.audio_packets);
    EXPECT_EQ(pages.back().granule, c.last_granule);

    auto audio = test_support::ogg_packets(pages);
    audio.erase(audio.begin(), audio.begin() + 2);
    if (c.samples == 0) {
      // One packet of no bytes, which differs from having no packet.
      EXPECT_EQ(audio, Packets{{}});
    } else {
      // Whole 20 ms frames: the last one padded, nothing trimmed.
      EXPECT_EQ(test_support::decode_opus(audio).size(), c.audio_packets * 320);
    }
  }
}

// One second is 16000 samples, exactly 50 frames, so no padding is added and the decoded length
// can equal the input's.
TEST(OpusEncodeTest, AToneComesBackWithItsEnergyAndPitch) {
  auto tone = test_support::tone_samples(1000, 1.0, 0.5f);
  auto pages = test_support::read_ogg_pages(encode_floats(tone));
  auto audio = test_support::ogg_packets(pages);
  auto pcm = test_support::decode_opus(std::span(audio).subspan(2));
  ASSERT_EQ(pcm.size(), tone.size());

  // Skip the encoder's lookahead (the pre-skip at 16 kHz) and the start-up.
  std::vector<float> decoded;
  // 312 / 3 = 104 samples at 16 kHz; dropping them lines the decoded sound up with the tone, so
  // both windows below cover the same stretch.
  for (size_t i = kPreSkip / 3; i < pcm.size(); ++i) decoded.push_back(float(pcm[i]) / 32768.0f);
  auto steady = std::span(decoded).subspan(1600, 12800);
  EXPECT_NEAR(rms(steady) / rms(std::span(tone).subspan(1600, 12800)), 1.0, 0.15);

  // 12800 samples of 1 kHz at 16 kHz: 800 periods, two zero crossings each.
  int crossings = 0;
  // Zero counts as positive, so a sample that lands exactly on zero can't add a crossing twice.
  for (size_t i = 1; i < steady.size(); ++i) crossings += (steady[i - 1] < 0) != (steady[i] < 0);
  EXPECT_NEAR(crossings, 1600, 16);
}

TEST(OpusEncodeTest, OpusinfoAcceptsTheFile) {
  auto dir = test_support::make_temp_dir();
  auto path = dir / "speech.opus";
  auto file = encode_floats(test_support::speech_samples("Testing the archive."));
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before opusinfo opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                              static_cast<std::streamsize>(file.size()));

  std::string command = "opusinfo '" + path.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char chunk[512];
  while (size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, got);
  // The output is read to its end first; a child blocked on a full pipe would keep pclose waiting.
  int status = ::pclose(pipe);
  std::filesystem::remove_all(dir);

  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("Pre-skip: 312"), std::string::npos) << output;
  EXPECT_NE(output.find("Original sample rate: 16000 Hz"), std::string::npos) << output;
  EXPECT_NE(output.find("Packet duration:   20.0ms (max)"), std::string::npos) << output;
  EXPECT_EQ(output.find("WARNING"), std::string::npos) << output;
  EXPECT_EQ(output.find("ERROR"), std::string::npos) << output;
}

TEST(OpusEncodeTest, ARefusedBitrateFailsWithItsText) {
  std::vector<int16_t> samples(320);
  auto file = opus_encode::encode(samples, 0);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message, "Opus bitrate error: invalid argument");

  // Fed piece by piece, the failure sticks until the end.
  opus_encode::StreamEncoder encoder(0);
  // A constructor can't return the failure, so the first add reports it.
  EXPECT_EQ(encoder.add(std::span<const int16_t>(samples)).error().message, "Opus bitrate error: invalid argument");
  EXPECT_EQ(encoder.finish().error().message, "Opus bitrate error: invalid argument");
}

// The file made while a recording arrives in pieces is the file made from the
// whole recording at once, byte for byte, wherever the pieces end.
TEST(OpusEncodeTest, EncodingPieceByPieceGivesTheWholeBuffersFileExactly) {
  const std::vector<float> speech = test_support::speech_samples("Send the report to the team today.");
  auto padded = [](std::vector<float> samples, size_t silence) {
    samples.insert(samples.begin(), silence, 0.0f);
    samples.insert(samples.end(), silence, 0.0f);
    return samples;
  };
  // Repeats the speech when the wanted length exceeds it.
  auto cut = [&](size_t length) {
    std::vector<float> samples(length);
    for (size_t i = 0; i < length; ++i) samples[i] = speech[i % speech.size()];
    return samples;
  };
  struct Recording {
    const char* name;
    std::vector<float> samples;
  };
  // The padding of 16055 samples is 50 frames and 55 samples, which shifts the speech off the
  // frame boundaries.
  const Recording recordings[] = {
      {"nothing", {}},
      {"one frame", cut(320)},
      {"one frame and a sample", cut(321)},
      {"half a second", cut(8000)},
      {"ten seconds", cut(160'000)},
      {"ending mid-frame", cut(8000 + 137)},
      {"speech", speech},
      {"speech padded with silence", padded(speech, 16'000 + 55)},
  };
  // Piece sizes, used in turn: single samples, pieces that straddle frames,
  // the meter's 50 ms, and large ones.
  const std::vector<std::vector<size_t>> splits = {{1}, {7, 320, 333}, {800}, {4096, 1, 12'345}};
  for (const auto& recording : recordings) {
    SCOPED_TRACE(recording.name);
    const std::vector<int16_t> pcm = opus_encode::to_pcm16(recording.samples);
    const auto whole = opus_encode::encode(pcm, opus_encode::kBitrate);
    ASSERT_TRUE(whole);
    for (const auto& split : splits) {
      SCOPED_TRACE(testing::PrintToString(split));
      opus_encode::StreamEncoder from_floats(opus_encode::kBitrate);
      opus_encode::StreamEncoder from_pcm(opus_encode::kBitrate);
      // Piece sizes repeat in turn and the last is clipped to what remains: 321 samples split by
      // {7, 320, 333} arrive as 7 and 314. An empty recording skips the loop, so finish alone must
      // produce the file.
      for (size_t at = 0, piece = 0; at < pcm.size(); ++piece) {
        size_t length = std::min(split[piece % split.size()], pcm.size() - at);
        ASSERT_TRUE(from_floats.add(std::span(recording.samples).subspan(at, length)));
        ASSERT_TRUE(from_pcm.add(std::span(pcm).subspan(at, length)));
        at += length;
      }
      // Equal bytes are possible because the serial is the same for every stream of this process.
      EXPECT_EQ(from_floats.finish(), *whole);
      EXPECT_EQ(from_pcm.finish(), *whole);
    }
  }
}

}  // namespace
