// The capture through the real audio input (PortAudio, ALSA, PulseAudio):
// scripts/test starts a private PulseAudio, and the test plays speech into a
// null sink of its own whose monitor is its default source.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/log.h"
#include "engine/audio.h"
#include "engine/capture.h"
#include "support/recording_event_sink.h"
#include "support/sound_server.h"
#include "support/speech.h"

namespace {

using namespace std::chrono_literals;

double energy(const std::vector<float>& samples) {
  double sum = 0;
  for (float x : samples) sum += static_cast<double>(x) * x;
  return sum;
}

TEST(PortAudioCaptureTest, RecordsWhatTheDefaultSourceHears) {
  if (!test_support::has_sound_server()) GTEST_SKIP() << "no private sound server: run the tests through scripts/test";
  test_support::TestMicrophone microphone;
  auto speech = test_support::speech_samples("The quick brown fox jumps over the lazy dog.");
  ASSERT_GT(speech.size(), 16000u);

  test_support::RecordingEventSink events;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::vector<float> recorded;
  std::thread worker([&] { recorded = asr::capture_until_stopped(stop, events); });

  ASSERT_TRUE(microphone.ping_until_heard(events)) << "the capture never heard the sound server";
  auto started = std::chrono::steady_clock::now();
  microphone.play(speech);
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
  if (!test_support::has_sound_server()) {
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
