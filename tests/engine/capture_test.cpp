// The capture loop on a scripted audio input: each pause of the level meter
// runs one step of the test's script, so buffers, stops and errors land at
// known points between two levels.
#include "engine/audio/capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/json_text.h"
#include "core/log.h"
#include "engine/audio/audio.h"
#include "engine/opus/opus_encode.h"
#include "support/fake_audio_input.h"
#include "support/recording_event_sink.h"
#include "support/speech.h"

namespace {

using namespace std::chrono_literals;

class CaptureTest : public testing::Test {
 protected:
  // Runs the capture and returns its samples; pause n runs script[n], and a
  // pause past the script's end stops it.
  std::vector<float> capture() { return capture_recording().samples; }

  asr::Recording capture_recording() { return capture_recording_with(audio_input::calls()); }

  asr::Recording capture_recording_with(audio_input::CallThread& calls) {
    auto recording = asr::capture_until_stopped(
        stop, events, input,
        [this](std::chrono::milliseconds interval) {
          EXPECT_EQ(interval, 50ms);
          size_t step = pauses++;
          if (step < script.size()) {
            script[step]();
          } else {
            stop->set();
          }
        },
        calls);
    EXPECT_TRUE(recording);
    return recording ? std::move(*recording) : asr::Recording{};
  }

  std::vector<std::string> levels() const { return events.payloads("audio:level"); }

  // A press of its own whose microphone hears `heard`, then the stop: the capture's outcome.
  errors::Result<asr::Recording> press_and_stop(const std::vector<float>& heard, audio_input::CallThread& calls) {
    auto own_stop = std::make_shared<asr::SessionFlag>();
    return asr::capture_until_stopped(
        own_stop, events, input,
        [&](auto) {
          input.deliver(heard);
          own_stop->set();
        },
        calls);
  }

  test_support::FakeAudioInput input;
  test_support::RecordingEventSink events;
  asr::StopFlag stop = std::make_shared<asr::SessionFlag>();
  std::vector<std::function<void()>> script;
  size_t pauses = 0;
  std::vector<std::string> log;
  logging::ScopedSink log_sink{[this](std::string_view line) { log.emplace_back(line); }};
};

std::vector<float> constant(size_t count, float value) { return std::vector<float>(count, value); }

// Every opening failure has the audio input look at the system's devices
// again and tries once more; the second failure is the one logged.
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
    auto recording = asr::capture_until_stopped(stop, events, fake, [this](auto) { ++pauses; });
    ASSERT_FALSE(recording) << c.line;
    EXPECT_EQ(recording.error().message, "The microphone could not be opened: " + c.line);
    EXPECT_EQ(log, std::vector<std::string>{c.line});
    EXPECT_EQ(pauses, 0u) << c.line;  // no wait for the stop flag
    EXPECT_EQ(fake.refreshes(), 1) << c.line;
    EXPECT_EQ(fake.streams_built(), 2 * c.built) << c.line;
    EXPECT_EQ(fake.streams_released(), 2 * c.built) << c.line;  // a stream that did not start is released
  }
  EXPECT_TRUE(events.events().empty());
}

// A sound server that started after the program, or a microphone plugged in
// since the last look: the look that a failed opening asks for finds it, and
// the same press records.
TEST_F(CaptureTest, ADeviceThatCameSinceTheLastLookIsFoundAndRecords) {
  struct Case {
    const char* name;
    std::function<void(test_support::FakeAudioInput&)> missing;
    std::function<void(test_support::FakeAudioInput&)> appears;
  };
  const Case cases[] = {
      {"no device at all", [](auto& fake) { fake.has_device = false; }, [](auto& fake) { fake.has_device = true; }},
      {"a device that went away",
       [](auto& fake) { fake.build_error = "Device unavailable"; },
       [](auto& fake) { fake.build_error.reset(); }},
  };
  for (const Case& c : cases) {
    test_support::FakeAudioInput fake;
    c.missing(fake);
    fake.on_refresh = [&] { c.appears(fake); };
    log.clear();
    test_support::RecordingEventSink case_events;
    stop = std::make_shared<asr::SessionFlag>();
    std::vector<std::function<void()>> steps = {[&] { fake.deliver(constant(800, 0.5f)); }};
    size_t step = 0;
    auto recording = asr::capture_until_stopped(stop, case_events, fake, [&](auto) {
      if (step < steps.size()) {
        steps[step++]();
      } else {
        stop->set();
      }
    });
    ASSERT_TRUE(recording) << c.name << ": " << recording.error().message;
    EXPECT_EQ(recording->samples, constant(800, 0.5f)) << c.name;
    EXPECT_EQ(fake.refreshes(), 1) << c.name;
    EXPECT_TRUE(log.empty()) << c.name;
    EXPECT_EQ(case_events.payloads("audio:level"), (std::vector<std::string>{"0.5", "0.0"})) << c.name;
  }
}

// A device that opens at once needs no second look.
TEST_F(CaptureTest, AWorkingDeviceIsOpenedWithoutLookingAgain) {
  script = {[&] { input.deliver(constant(160, 0.5f)); }};
  capture();
  EXPECT_EQ(input.refreshes(), 0);
}

TEST_F(CaptureTest, AStopDuringAPauseGivesOneMoreLevelAndDropsLaterBuffers) {
  script = {
      [&] { input.deliver(constant(800, 0.5f)); },
      [&] {
        input.deliver(constant(800, 0.25f));
        stop->set();
        input.deliver(constant(800, 0.9f));  // after the stop: dropped
      },
  };
  auto recording = capture_recording();

  EXPECT_EQ(levels(), (std::vector<std::string>{"0.5", "0.25"}));
  std::vector<float> expected = constant(800, 0.5f);
  expected.insert(expected.end(), 800, 0.25f);
  EXPECT_EQ(recording.samples, expected);
  EXPECT_EQ(recording.opus_file, opus_encode::encode(opus_encode::to_pcm16(expected), opus_encode::kBitrate));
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
  stop->set();
  auto recording = capture_recording();
  EXPECT_TRUE(recording.samples.empty());
  EXPECT_EQ(recording.opus_file, opus_encode::encode({}, opus_encode::kBitrate));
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

// The file that the capture encodes while the samples arrive is the file of
// the whole recording, byte for byte, on both roads the microphone may take: 16 kHz mono
// buffers of any size, and 48 kHz stereo in buffers of 480 frames, each
// resampled on its own.
TEST_F(CaptureTest, TheFileEncodedWhileRecordingIsTheWholeRecordingsFile) {
  const std::vector<float> speech = test_support::speech_samples("Send the report to the team today.");
  struct Road {
    const char* name;
    audio_input::StreamConfig config;
    std::vector<size_t> frames_per_buffer;  // used in turn
  };
  const Road roads[] = {
      {"16 kHz mono", {.channels = 1, .sample_rate = 16000, .frames_per_buffer = 0}, {512, 333, 2048, 1}},
      {"48 kHz stereo", {.channels = 2, .sample_rate = 48000, .frames_per_buffer = 480}, {480}},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    test_support::FakeAudioInput fake;
    fake.config = road.config;
    const uint32_t ratio = road.config.sample_rate / 16000;
    // The speech at the device's rate: each sample held for `ratio` frames,
    // in every channel.
    std::vector<float> interleaved;
    for (float sample : speech) interleaved.insert(interleaved.end(), size_t{ratio} * road.config.channels, sample);

    std::vector<float> expected;  // what the callback makes of each buffer
    size_t at = 0;
    size_t buffer = 0;
    auto deliver_for = [&](size_t max_buffers) {
      for (size_t i = 0; i < max_buffers && at < interleaved.size(); ++i, ++buffer) {
        size_t frames = road.frames_per_buffer[buffer % road.frames_per_buffer.size()];
        auto piece = std::span(interleaved).subspan(at, std::min(frames * road.config.channels, interleaved.size() - at));
        fake.deliver(piece);
        auto at_16k = audio::resample(audio::to_mono(piece, road.config.channels), road.config.sample_rate, 16000);
        expected.insert(expected.end(), at_16k.begin(), at_16k.end());
        at += piece.size();
      }
    };
    auto stop_flag = std::make_shared<asr::SessionFlag>();
    auto recording = asr::capture_until_stopped(stop_flag, events, fake, [&](std::chrono::milliseconds) {
      deliver_for(5);
      if (at == interleaved.size()) stop_flag->set();
    });
    ASSERT_TRUE(recording);
    EXPECT_EQ(recording->samples, expected);
    EXPECT_GT(expected.size(), speech.size() - 320);
    EXPECT_EQ(recording->opus_file, opus_encode::encode(opus_encode::to_pcm16(expected), opus_encode::kBitrate));
    // So is the root mean square summed as they arrived, to the last bit.
    audio::RunningRms whole;
    whole.add(expected);
    EXPECT_EQ(recording->loudness.rms(), whole.rms());
  }
}

// A sound system that stops answering costs a press the call thread's
// bound: the capture fails with the reason, logged, and waits for no stop.
// The opening goes on alone and releases what it opened once the system
// answers again; the next press then records.
TEST_F(CaptureTest, ASoundSystemThatDoesNotAnswerFailsThePressWithinTheBound) {
  audio_input::CallThread calls(1s);
  input.hold_calls();
  auto failed = asr::capture_until_stopped(stop, events, input, [this](auto) { ++pauses; }, calls);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "The microphone could not be opened: The sound system is not answering");
  EXPECT_EQ(log, std::vector<std::string>{"The sound system is not answering"});
  EXPECT_EQ(pauses, 0u);
  EXPECT_TRUE(events.events().empty());

  input.release_calls();
  auto recording = press_and_stop(constant(800, 0.5f), calls);
  ASSERT_TRUE(recording) << recording.error().message;
  EXPECT_EQ(recording->samples, constant(800, 0.5f));
  EXPECT_EQ(input.streams_built(), 2);  // the late opening's and the recording's
  EXPECT_EQ(input.streams_released(), 2);
}

// A sound server that hangs while the user speaks holds the stream's release
// (PortAudio's abort waits for its audio thread, stuck in the server): the
// stop still ends the capture within the call thread's bound, with what was
// heard, and the log says so. While the release waits, the device may still
// deliver, after the capture has gone; a press fails within the bound. Once
// the server answers, the release ends, the log says so, and the next press
// records.
TEST_F(CaptureTest, AReleaseThatHangsAtTheStopCostsTheBoundAndKeepsWhatWasHeard) {
  audio_input::CallThread calls(300ms);
  script = {[&] { input.deliver(constant(1600, 0.5f)); },
            [&] {
              input.hold_calls();  // the server hangs...
              stop->set();         // ...and the user presses again
            }};
  auto capturing = std::async(std::launch::async, [&] { return capture_recording_with(calls); });
  // Not a measure of time: a stop that waits for the release would never end while it is held.
  if (capturing.wait_for(10s) != std::future_status::ready) {
    input.release_calls();
    FAIL() << "the stop waited for the microphone's release";
  }
  asr::Recording recording = capturing.get();
  const std::vector<float> heard = constant(1600, 0.5f);
  EXPECT_EQ(recording.samples, heard);
  EXPECT_EQ(recording.opus_file, opus_encode::encode(opus_encode::to_pcm16(heard), opus_encode::kBitrate));
  EXPECT_EQ(input.streams_released(), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"The sound system is not answering at the stop: the recording goes on with "
                                           "the 0.1s heard, and the microphone is released once it answers"}));

  // The device goes on delivering to the stream that waits for its release:
  // nothing of the capture that ended is touched (the sanitizers watch).
  input.deliver(constant(800, 0.9f));
  auto pressed = asr::capture_until_stopped(std::make_shared<asr::SessionFlag>(), events, input, [](auto) {}, calls);
  ASSERT_FALSE(pressed);
  EXPECT_EQ(pressed.error().message, "The microphone could not be opened: The sound system is not answering");

  input.release_calls();
  auto next = press_and_stop(constant(800, 0.25f), calls);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next->samples, constant(800, 0.25f));
  EXPECT_EQ(input.streams_built(), 2);
  EXPECT_EQ(input.streams_released(), 2);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1], "The sound system is not answering");
  EXPECT_TRUE(std::regex_match(
      log[2], std::regex(R"(The microphone was released \d+\.\ds after the stop, once the sound system answered)")))
      << log[2];
}

// A look at the devices makes the devices chosen before it invalid, as
// PortAudio's looks do: a listing never comes between choosing the default
// device and starting its stream, so no start fails, not even at its first try.
TEST_F(CaptureTest, ListingsRacingCaptureStartsNeverInvalidateTheDeviceBeingOpened) {
  audio_input::CallThread calls;
  input.device_names = std::vector<std::optional<std::string>>{"pulse"};
  std::atomic<bool> done{false};
  std::atomic<int> listings{0};
  std::thread lister([&] {
    while (!done) {
      if (audio::list_audio_devices(input, calls)) ++listings;
    }
  });
  while (listings == 0) std::this_thread::yield();
  for (int start = 0; start < 50; ++start) {
    auto own_stop = std::make_shared<asr::SessionFlag>();
    auto recording = asr::capture_until_stopped(own_stop, events, input, [&](auto) { own_stop->set(); }, calls);
    EXPECT_TRUE(recording) << "start " << start << ": " << recording.error().message;
  }
  done = true;
  lister.join();
  EXPECT_EQ(input.refreshes(), listings.load()) << "only the listings looked again";
  EXPECT_EQ(input.streams_built(), 50);
}

TEST(SessionFlagTest, AWaitEndsWhenTheFlagIsSetOrTheTimeIsUp) {
  asr::SessionFlag flag;
  EXPECT_FALSE(flag.wait_for(1ms));
  // Set from another thread while this one waits: the wait ends then, not an hour later.
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    flag.set();
  });
  EXPECT_TRUE(flag.wait_for(std::chrono::hours(1)));
  setter.join();
  EXPECT_TRUE(flag.is_set());
  EXPECT_TRUE(flag.wait_for(std::chrono::hours(1)));  // already set: at once
}

}  // namespace
