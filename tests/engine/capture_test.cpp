// The capture loop on a scripted audio input: each pause of the level meter
// runs one step of the test's script, so buffers, stops and errors land at
// known points between two levels.
#include "engine/capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/json_text.h"
#include "core/log.h"
#include "engine/audio.h"
#include "support/fake_audio_input.h"
#include "support/recording_event_sink.h"

namespace {

using namespace std::chrono_literals;

class CaptureTest : public testing::Test {
 protected:
  // Runs the capture; pause n runs script[n], and a pause past the script's end stops it.
  std::vector<float> capture() {
    return asr::capture_until_stopped(stop, events, input, [this](std::chrono::milliseconds interval) {
      EXPECT_EQ(interval, 50ms);
      size_t step = pauses++;
      if (step < script.size()) {
        script[step]();
      } else {
        stop->store(true);
      }
    }).value_or(std::vector<float>());
  }

  std::vector<std::string> levels() const { return events.payloads("audio:level"); }

  test_support::FakeAudioInput input;
  test_support::RecordingEventSink events;
  asr::StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  std::vector<std::function<void()>> script;
  size_t pauses = 0;
  std::vector<std::string> log;
  logging::ScopedSink log_sink{[this](std::string_view line) { log.emplace_back(line); }};
};

std::vector<float> constant(size_t count, float value) { return std::vector<float>(count, value); }

TEST_F(CaptureTest, EachOpeningFailureIsLoggedAndEndsAtOnceWithNothing) {
  struct Case {
    std::function<void(test_support::FakeAudioInput&)> arrange;
    std::string line;
    int built;
  };
  const Case cases[] = {
      {[](auto& fake) { fake.has_device = false; }, "No input device available", 0},
      {[](auto& fake) { fake.config = errors::fail("Invalid sample rate"); },
       "Failed to get input config: Invalid sample rate", 0},
      {[](auto& fake) { fake.build_error = "Device unavailable"; },
       "Failed to build input stream: Device unavailable", 0},
      {[](auto& fake) { fake.start_error = "Unanticipated host error"; },
       "Failed to play stream: Unanticipated host error", 1},
  };
  for (const Case& c : cases) {
    test_support::FakeAudioInput fake;
    c.arrange(fake);
    log.clear();
    pauses = 0;
    auto samples = asr::capture_until_stopped(stop, events, fake, [this](auto) { ++pauses; });
    ASSERT_FALSE(samples) << c.line;
    EXPECT_EQ(samples.error().message, "The microphone could not be opened: " + c.line);
    EXPECT_EQ(log, std::vector<std::string>{c.line});
    EXPECT_EQ(pauses, 0u) << c.line;  // no wait for the stop flag
    EXPECT_EQ(fake.streams_built(), c.built) << c.line;
    EXPECT_EQ(fake.streams_released(), c.built) << c.line;  // a stream that did not start is released
  }
  EXPECT_TRUE(events.events().empty());
}

TEST_F(CaptureTest, AStopDuringAPauseGivesOneMoreLevelAndDropsLaterBuffers) {
  script = {
      [&] { input.deliver(constant(800, 0.5f)); },
      [&] {
        input.deliver(constant(800, 0.25f));
        stop->store(true);
        input.deliver(constant(800, 0.9f));  // after the stop: dropped
      },
  };
  auto samples = capture();

  EXPECT_EQ(levels(), (std::vector<std::string>{"0.5", "0.25"}));
  std::vector<float> expected = constant(800, 0.5f);
  expected.insert(expected.end(), 800, 0.25f);
  EXPECT_EQ(samples, expected);
  EXPECT_EQ(input.streams_released(), 1);
  EXPECT_TRUE(log.empty());
}

TEST_F(CaptureTest, ADeviceThatStopsDeliveringGivesZeroLevelsAndKeepsTheEarlierSamples) {
  script = {[&] { input.deliver(constant(160, -0.5f)); }, [] {}, [] {}, [] {}};
  auto samples = capture();

  EXPECT_EQ(levels(), (std::vector<std::string>{"0.5", "0.0", "0.0", "0.0", "0.0"}));
  EXPECT_EQ(samples, constant(160, -0.5f));
}

TEST_F(CaptureTest, AStopBeforeTheMeterStartsEmitsNoLevel) {
  stop->store(true);
  auto samples = capture();
  EXPECT_TRUE(samples.empty());
  EXPECT_TRUE(levels().empty());
  EXPECT_EQ(pauses, 0u);
  EXPECT_EQ(input.streams_built(), 1);
  EXPECT_EQ(input.streams_released(), 1);
}

TEST_F(CaptureTest, StereoAt48kHzIsMixedForTheMeterAndResampledForTheRecording) {
  input.config = audio_input::StreamConfig{.channels = 2, .sample_rate = 48000, .frames_per_buffer = 480};
  std::vector<float> mono(480);
  std::vector<float> stereo;
  for (size_t i = 0; i < mono.size(); ++i) {
    mono[i] = static_cast<float>(i % 7) / 8.0f;  // sums and halves stay exact
    stereo.push_back(mono[i] + 0.125f);
    stereo.push_back(mono[i] - 0.125f);
  }
  script = {[&] { input.deliver(stereo); }};
  auto samples = capture();

  EXPECT_EQ(input.built_config(), input.config.value());
  ASSERT_EQ(samples.size(), 160u);
  for (size_t i = 0; i < samples.size(); ++i) EXPECT_FLOAT_EQ(samples[i], mono[3 * i]) << i;
  // The meter sees every mixed sample at the device's rate, not the resampled ones.
  EXPECT_EQ(levels().front(), nlohmann::json(json_text::f32_number(audio::level(mono))).dump());
}

TEST_F(CaptureTest, StreamErrorsAreLoggedAndTheCaptureGoesOn) {
  script = {[&] {
              input.report_error("input overflow");
              input.deliver(constant(320, 0.1f));
            },
            [&] { input.deliver(constant(320, 0.1f)); }};
  auto samples = capture();
  EXPECT_EQ(log, std::vector<std::string>{"Audio stream error: input overflow"});
  EXPECT_EQ(samples.size(), 640u);
  EXPECT_EQ(levels().size(), 3u);
}

}  // namespace
