// Transcription of 30 s of speech with a generated model of "tiny" dimensions:
// asr::transcribe (with the model load) against whisper.cpp's own
// command-line program on the same audio, threads and decoding settings, as a
// ratio of wall times in one run. Then the CPU time that the microphone
// capture costs per second of audio (with the sound server of scripts/test-services).
#include <sys/resource.h>
#include <whisper.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "engine/audio/capture.h"
#include "engine/speech/asr.h"
#include "store/config.h"
#include "support/bench_timing.h"
#include "support/recording_event_sink.h"
#include "support/speech.h"
#include "support/temp_home.h"
#include "support/whisper_model_generator.h"

namespace {

using test_support::Clock;
using test_support::median;
using test_support::seconds_since;

// 32-bit float WAV, so that whisper-cli reads exactly our samples.
void write_wav(const std::filesystem::path& file, const std::vector<float>& samples) {
  std::ofstream out(file, std::ios::binary);
  auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto data_bytes = static_cast<uint32_t>(samples.size() * sizeof(float));
  out.write("RIFF", 4);
  u32(36 + data_bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(3);  // IEEE float
  u16(1);
  u32(16000);
  u32(16000 * 4);
  u16(4);
  u16(32);
  out.write("data", 4);
  u32(data_bytes);
  out.write(reinterpret_cast<const char*>(samples.data()), data_bytes);
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Steady state: the CPU of the whole process (the audio thread and the
// encoding of the recording's file included) while the stream runs, per
// second of audio. The stream's start-up (PortAudio
// on ALSA's PulseAudio plugin may poll for up to two seconds before the first
// buffer) is left out of that figure and shown as the audio it did not record.
void benchmark_capture() {
  if (!std::getenv("PULSE_SERVER")) {
    fmt::print("capture: no private sound server, not measured\n");
    return;
  }
  test_support::RecordingEventSink events;
  auto stop = std::make_shared<asr::SessionFlag>();
  std::vector<float> recorded;
  const auto start = Clock::now();
  const double cpu_at_start = cpu_seconds();
  std::thread worker([&] {
    if (auto captured = asr::capture_until_stopped(stop, events)) recorded = std::move(captured->samples);
  });
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const double cpu_running = cpu_seconds();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  const double cpu_steady = cpu_seconds() - cpu_running;
  stop->set();
  worker.join();
  const double wall = seconds_since(start);
  const double audio = static_cast<double>(recorded.size()) / 16000.0;
  fmt::print("capture: {:.2f} ms of CPU per second of audio while the stream runs\n",
             cpu_steady / 10.0 * 1000.0);
  fmt::print("capture: start-up {:.2f} s of CPU; {:.1f} s of audio recorded in {:.1f} s\n",
             cpu_running - cpu_at_start, audio, wall);
}

}  // namespace

int main() {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  test_support::TempHome home;
  const auto asr_model = config::load_models_config().asr;
  const auto model = home.data_dir() / "models" / asr_model.model_id / asr_model.model_file;
  test_support::write_whisper_model(model, test_support::WhisperModelShape::tiny());

  auto speech = test_support::speech_samples_for(30.0, "This is a dictation benchmark. The quick brown fox jumps over the lazy dog.");
  speech.resize(30 * 16000);
  const auto wav = home.home() / "speech.wav";
  write_wav(wav, speech);
  const std::string cli = fmt::format(
      "'{}' -m '{}' -f '{}' -t 4 -bs 1 -bo 1 -l en -nfa -np -otxt -of '{}' >/dev/null 2>&1",
      WHISPER_CLI, model.string(), wav.string(), (home.home() / "cli").string());

  std::vector<double> ours;
  std::vector<double> theirs;
  std::string our_text;
  for (int round = 0; round < 3; ++round) {
    auto start = Clock::now();
    asr::WhisperSlot slot;
    if (!asr::load_asr_model(slot, "tiny")) return 1;
    our_text = asr::transcribe(**slot.lock(), speech, "en");
    ours.push_back(seconds_since(start));

    start = Clock::now();
    if (std::system(cli.c_str()) != 0) {
      fmt::print(stderr, "whisper-cli failed: {}\n", cli);
      return 1;
    }
    theirs.push_back(seconds_since(start));
  }
  std::ifstream cli_out(home.home() / "cli.txt");
  std::string cli_text((std::istreambuf_iterator<char>(cli_out)), {});
  std::erase(cli_text, '\n');
  std::string compact_ours = our_text;
  std::erase(compact_ours, ' ');
  std::erase(cli_text, ' ');

  const double ratio = median(ours) / median(theirs);
  fmt::print("transcribe: 30 s of speech, tiny-sized model, 4 threads, greedy\n");
  fmt::print("transcribe: asr::transcribe with load {:.3f} s, whisper-cli {:.3f} s (medians of 3)\n",
             median(ours), median(theirs));
  fmt::print("transcribe: same transcript as whisper-cli: {}\n", compact_ours == cli_text ? "yes" : "no");
  benchmark_capture();
  fmt::print("transcribe: {:.3f} (goal <= 1.05)\n", ratio);
  return 0;
}
