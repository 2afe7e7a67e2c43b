// The capture through the real audio input (PortAudio, ALSA, PulseAudio):
// scripts/test starts a private PulseAudio whose null sink feeds the default
// source, and the test plays speech into that sink.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/log.h"
#include "engine/audio.h"
#include "engine/capture.h"
#include "support/recording_event_sink.h"
#include "support/speech.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono_literals;

double energy(const std::vector<float>& samples) {
  double sum = 0;
  for (float x : samples) sum += static_cast<double>(x) * x;
  return sum;
}

// Plays 16 kHz mono samples into the sink and returns when they have played.
void play_into(const std::string& sink, const std::vector<float>& samples) {
  auto dir = test_support::make_temp_dir("tarnwick-play-");
  auto file = dir / "sound.f32";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()),
             static_cast<std::streamsize>(samples.size() * sizeof(float)));
  std::string command = "paplay --raw --format=float32le --rate=16000 --channels=1 --device=" +
                        sink + " " + file.string();
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::filesystem::remove_all(dir);
}

bool heard_something(const test_support::RecordingEventSink& events) {
  for (const auto& level : events.payloads("audio:level")) {
    if (std::stod(level) > 0.005) return true;
  }
  return false;
}

TEST(PortAudioCaptureTest, RecordsWhatTheDefaultSourceHears) {
  const char* sink = std::getenv("TARNWICK_TEST_PULSE_SINK");
  if (!sink) GTEST_SKIP() << "no private sound server: run the tests through scripts/test";
  auto speech = test_support::speech_samples("The quick brown fox jumps over the lazy dog.");
  ASSERT_GT(speech.size(), 16000u);

  test_support::RecordingEventSink events;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::vector<float> recorded;
  std::thread worker([&] { recorded = asr::capture_until_stopped(stop, events); });

  // PortAudio's stream may take a while to deliver its first buffer (up to two
  // seconds on ALSA's PulseAudio plugin): faint pings until the meter hears one.
  auto ping = test_support::tone_samples(1000, 0.1, 0.02f);
  for (int i = 0; i < 50 && !heard_something(events); ++i) play_into(sink, ping);
  ASSERT_TRUE(heard_something(events)) << "the capture never heard the sound server";
  auto started = std::chrono::steady_clock::now();
  play_into(sink, speech);
  std::this_thread::sleep_for(300ms);  // the tail of the sound on its way through the server
  stop->store(true);
  worker.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  double speech_seconds = static_cast<double>(speech.size()) / 16000.0;
  double recorded_seconds = static_cast<double>(recorded.size()) / 16000.0;
  EXPECT_GT(recorded_seconds, speech_seconds);
  // All the speech arrived, at its own level, with silence around it.
  EXPECT_GT(energy(recorded), 0.7 * energy(speech));
  EXPECT_LT(energy(recorded), 1.3 * energy(speech));
  EXPECT_GE(events.payloads("audio:level").size(), static_cast<size_t>(seconds / 0.05 * 0.5));
}

TEST(PortAudioCaptureTest, ListsTheSoundServersDevicesButNotDefault) {
  if (!std::getenv("TARNWICK_TEST_PULSE_SINK")) {
    GTEST_SKIP() << "no private sound server: run the tests through scripts/test";
  }
  auto devices = audio::list_audio_devices();
  ASSERT_TRUE(devices) << devices.error().message;
  EXPECT_NE(std::find(devices->begin(), devices->end(), audio::AudioDevice{"pulse"}), devices->end());
  EXPECT_EQ(std::find(devices->begin(), devices->end(), audio::AudioDevice{"default"}), devices->end());
}

TEST(PortAudioCaptureTest, WithNoSoundServerThereIsNoInputDevice) {
  // Before PortAudio first looks: this process then sees no server at all.
  setenv("PULSE_SERVER", "unix:/nonexistent/tarnwick-test", 1);
  if (audio_input::current().default_input_device()) {
    GTEST_SKIP() << "this machine has an input device outside the sound server";
  }
  std::vector<std::string> log;
  logging::ScopedSink log_sink([&](std::string_view line) { log.emplace_back(line); });
  test_support::RecordingEventSink events;
  auto stop = std::make_shared<std::atomic<bool>>(false);

  EXPECT_TRUE(asr::capture_until_stopped(stop, events).empty());
  EXPECT_EQ(log, std::vector<std::string>{"No input device available"});
  EXPECT_TRUE(events.events().empty());
  auto devices = audio::list_audio_devices();
  ASSERT_TRUE(devices) << devices.error().message;
  EXPECT_TRUE(devices->empty());
}

}  // namespace
