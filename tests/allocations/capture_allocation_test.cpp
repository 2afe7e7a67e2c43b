// A long dictation through the scripted audio input: its data callback, on
// the audio thread, never allocates however long the user speaks (a
// reallocation there can make the audio glitch), and every sample arrives.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/audio/audio.h"
#include "engine/audio/capture.h"
#include "support/allocation_tally.h"
#include "support/fake_audio_input.h"
#include "support/recording_event_sink.h"

namespace {

TEST(CaptureAllocationTest, CountingSeesAnAllocation) {
  ASSERT_TRUE(test_support::counting_linked);
  test_support::AllocationTally tally;
  {
    test_support::CountAllocations counted(tally);
    auto kept = std::make_unique<std::vector<float>>(1000);
    EXPECT_EQ(kept->size(), 1000u);
  }
  // make_unique allocates the vector object, and the vector then allocates its 1000 floats: two
  // calls, the larger of 4000 bytes where a float has four. The inner scope ends the counting
  // before the tally is read.
  EXPECT_EQ(tally.count, 2);
  EXPECT_EQ(tally.largest, 1000 * sizeof(float));
}

TEST(CaptureAllocationTest, NinetySecondsWithoutAnAllocationInTheCallback) {
  ASSERT_TRUE(test_support::counting_linked);
  struct Road {
    const char* name;
    audio_input::StreamConfig config;
    size_t frames_per_buffer;  // what the service delivers each time
  };
  const Road roads[] = {
      {"48 kHz stereo", {.channels = 2, .sample_rate = 48000, .frames_per_buffer = 480}, 480},
      {"16 kHz mono, buffers of the service's choice", {.channels = 1, .sample_rate = 16000, .frames_per_buffer = 0},
       1024},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.name);
    test_support::FakeAudioInput input;
    input.config = road.config;
    test_support::RecordingEventSink events;
    // At 48 kHz this is 90 * 48000 / 480 = 9000 buffers. At 16 kHz 1440000 / 1024 is cut to 1406,
    // which is 256 frames short of ninety seconds; the lower bound on expected.size() leaves room
    // for that.
    const size_t buffers = 90 * road.config.sample_rate / road.frames_per_buffer;
    // About 50 ms of audio per pause: 2400 / 480 + 1 = 6 buffers, or 800 / 1024 + 1 = 1. Without
    // the added one the second stream would deliver nothing and the stop flag would not be set.
    const size_t buffers_per_pause = road.config.sample_rate / 20 / road.frames_per_buffer + 1;
    std::vector<float> expected;  // what the callback makes of each buffer
    std::vector<float> interleaved(road.frames_per_buffer * road.config.channels);
    size_t delivered = 0;
    uint64_t phase = 0;
    auto stop = std::make_shared<asr::SessionFlag>();
    // The pause handed to the capture ignores its duration and delivers audio instead of sleeping,
    // so ninety seconds of speech pass without real waiting.
    auto recording = asr::capture_until_stopped(stop, events, input, [&](std::chrono::milliseconds) {
      for (size_t i = 0; i < buffers_per_pause && delivered < buffers; ++i, ++delivered) {
        for (size_t frame = 0; frame < road.frames_per_buffer; ++frame, ++phase) {
          const float sample = 0.5f * static_cast<float>(std::sin(static_cast<double>(phase) * 0.01));
          for (size_t channel = 0; channel < road.config.channels; ++channel) {
            interleaved[frame * road.config.channels + channel] = sample;
          }
        }
        input.deliver(interleaved);
        auto mono = audio::to_mono(interleaved, road.config.channels);
        auto at_16k = audio::resample(mono, road.config.sample_rate, 16000);
        expected.insert(expected.end(), at_16k.begin(), at_16k.end());
      }
      if (delivered == buffers) stop->set();
    });
    ASSERT_TRUE(recording);
    EXPECT_EQ(input.callback_allocations().count, 0);
    EXPECT_GE(expected.size(), 90u * 16000 - 1024);
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not over a million
    // floats.
    EXPECT_TRUE(recording->samples == expected) << recording->samples.size() << " samples, " << expected.size()
                                                 << " expected";
  }
}

}  // namespace
