// Encoding 60 s of 16 kHz speech: our complete Ogg Opus file against the bare
// libopus loop on the same frames, as a ratio of times measured in one run
// (goal: at most 1.05, the Ogg framing costs next to nothing). opusenc is
// timed on the same audio for reference.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bare_loop.h"
#include "engine/opus/opus_encode.h"
#include "support/bench_timing.h"
#include "support/speech.h"
#include "support/temp_home.h"

using test_support::Clock;
using test_support::median;
using test_support::seconds_since;

int main() {
  auto speech = test_support::speech_samples_for(
      60.0, "The quick brown fox jumps over the lazy dog, and then it dictates a letter.");
  speech.resize(60 * 16000);
  auto pcm = opus_encode::to_pcm16(speech);

  // Alternate the two so that both see the same machine load.
  constexpr int kRounds = 15;
  std::vector<double> ours, floor;
  size_t file_bytes = 0, packet_bytes = 0;
  for (int round = 0; round < kRounds; ++round) {
    auto start = Clock::now();
    auto file = opus_encode::encode(pcm, opus_encode::kBitrate);
    ours.push_back(seconds_since(start));
    if (!file) {
      fmt::print(stderr, "encode failed: {}\n", file.error().message);
      return 1;
    }
    file_bytes = file->size();

    start = Clock::now();
    packet_bytes = bare_opus_loop(pcm, opus_encode::kBitrate);
    floor.push_back(seconds_since(start));
  }

  auto dir = test_support::make_temp_dir("tarnwick-bench-");
  std::ofstream(dir / "speech.raw", std::ios::binary)
      .write(reinterpret_cast<const char*>(pcm.data()),
             static_cast<std::streamsize>(pcm.size() * sizeof(int16_t)));
  std::string command = fmt::format(
      "opusenc --quiet --speech --bitrate 16 --framesize 20 --raw --raw-rate 16000 --raw-chan 1 "
      "'{}' '{}'",
      (dir / "speech.raw").string(), (dir / "speech.opus").string());
  std::vector<double> opusenc;
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
      fmt::print(stderr, "opusenc failed\n");
      return 1;
    }
    opusenc.push_back(seconds_since(start));
  }
  auto opusenc_bytes = std::filesystem::file_size(dir / "speech.opus");
  std::filesystem::remove_all(dir);

  double ratio = median(ours) / median(floor);
  fmt::print("60 s of 16 kHz speech, 16 kb/s VoIP, 20 ms frames; median of {} runs\n", kRounds);
  fmt::print("  opus_encode::encode (Ogg Opus file): {:7.1f} ms, {} bytes\n", median(ours) * 1e3,
             file_bytes);
  fmt::print("  bare opus_encode loop (floor):        {:7.1f} ms, {} bytes of packets\n",
             median(floor) * 1e3, packet_bytes);
  fmt::print("  opusenc (reference; resamples to 48 kHz, whole process): {:7.1f} ms, {} bytes\n",
             median(opusenc) * 1e3, opusenc_bytes);
  fmt::print("opus-encode: {:.3f} (goal at most 1.05)\n", ratio);
  return 0;
}
