// The capture through the real audio input (PortAudio, ALSA, PulseAudio):
// scripts/test starts a private PulseAudio whose null sink feeds the default
// source, and the tests play sounds into that sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "engine/audio/audio.h"
#include "engine/audio/capture.h"
#include "engine/opus/opus_encode.h"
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
  const char* sink = test_support::test_sink();
  if (!sink) GTEST_SKIP() << "no private sound server: run the tests through scripts/test";
  auto speech = test_support::speech_samples("The quick brown fox jumps over the lazy dog.");
  ASSERT_GT(speech.size(), 16000u);
  test_support::SinkTurn turn;

  test_support::RecordingEventSink events;
  auto stop = std::make_shared<asr::SessionFlag>();
  asr::Recording recording;
  std::thread worker([&] {
    if (auto captured = asr::capture_until_stopped(stop, events)) recording = std::move(*captured);
  });

  ASSERT_TRUE(test_support::ping_until_heard(sink, events)) << "the capture never heard the sound server";
  auto started = std::chrono::steady_clock::now();
  test_support::play_into(sink, speech);
  std::this_thread::sleep_for(300ms);  // the tail of the sound on its way through the server
  stop->set();
  worker.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  const std::vector<float>& recorded = recording.samples;
  double speech_seconds = static_cast<double>(speech.size()) / 16000.0;
  double recorded_seconds = static_cast<double>(recorded.size()) / 16000.0;
  EXPECT_GT(recorded_seconds, speech_seconds);
  // All the speech arrived, at its own level, with silence around it.
  EXPECT_GT(energy(recorded), 0.7 * energy(speech));
  EXPECT_LT(energy(recorded), 1.3 * energy(speech));
  EXPECT_GE(events.payloads("audio:level").size(), static_cast<size_t>(seconds / 0.05 * 0.5));
  // The file encoded while the speech arrived is the file of the whole recording.
  EXPECT_EQ(recording.opus_file, opus_encode::encode(opus_encode::to_pcm16(recorded), opus_encode::kBitrate));
}

// What the input stream delivered, as mono samples at the stream's rate.
struct Recording {
  double seconds(uint32_t rate) {
    std::lock_guard lock(mutex);
    return static_cast<double>(samples.size()) / rate;
  }

  std::mutex mutex;
  std::vector<float> samples;
};

// A user starts speaking as soon as the hotkey is pressed: a sound played a
// moment after the stream has started must be in the recording where it was
// played. A stream that loses a stretch at its start stays behind the clock
// by that stretch, and what was played in it lands early or not at all.
TEST(PortAudioCaptureTest, ASoundPlayedRightAfterTheStartIsRecordedWhereItWasPlayed) {
  const char* sink = test_support::test_sink();
  if (!sink) GTEST_SKIP() << "no private sound server: run the tests through scripts/test";
  auto device = audio_input::current().default_input_device();
  ASSERT_TRUE(device);
  auto config = device->default_config();
  ASSERT_TRUE(config) << config.error().message;
  auto recording = std::make_shared<Recording>();
  auto stream = device->build_stream(
      *config,
      [recording, channels = config->channels](std::span<const float> interleaved) {
        std::lock_guard lock(recording->mutex);
        audio::append_mono(interleaved, channels, recording->samples);
      },
      [](const char*) {});
  ASSERT_TRUE(stream) << stream.error().message;
  auto click = test_support::tone_samples(1000, 0.05, 0.5f);
  test_support::SinkTurn turn;

  ASSERT_TRUE((*stream)->start());
  auto started = std::chrono::steady_clock::now();
  auto since_start = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  };
  std::this_thread::sleep_for(250ms);
  double played_from = since_start();
  test_support::play_into(sink, click);
  double played_by = since_start();
  // Data still on its way (a busy machine may hold up the audio thread) comes
  // in; a stretch that was never recorded does not.
  const double allowed_gap = 0.1;
  while (recording->seconds(config->sample_rate) < since_start() - allowed_gap &&
         since_start() < played_by + 3.0) {
    std::this_thread::sleep_for(10ms);
  }
  double elapsed = since_start();
  double recorded = recording->seconds(config->sample_rate);
  stream->reset();

  EXPECT_GE(recorded, elapsed - allowed_gap) << "a stretch of the recording is missing";
  auto loud = std::find_if(recording->samples.begin(), recording->samples.end(),
                           [](float x) { return std::fabs(x) > 0.25f; });
  ASSERT_TRUE(loud != recording->samples.end()) << "the sound is not in the recording";
  double heard_at =
      static_cast<double>(loud - recording->samples.begin()) / config->sample_rate;
  EXPECT_GE(heard_at, played_from - allowed_gap);
  EXPECT_LE(heard_at, played_by + allowed_gap);
}

TEST(PortAudioCaptureTest, ListsTheSoundServersDevicesButNotDefault) {
  if (!test_support::test_sink()) {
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
  auto stop = std::make_shared<asr::SessionFlag>();

  EXPECT_FALSE(asr::capture_until_stopped(stop, events));
  EXPECT_EQ(log, std::vector<std::string>{"No input device available"});
  EXPECT_TRUE(events.events().empty());
  auto devices = audio::list_audio_devices();
  ASSERT_TRUE(devices) << devices.error().message;
  EXPECT_TRUE(devices->empty());
}

}  // namespace
