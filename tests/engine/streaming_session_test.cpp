// The streaming session on a scripted audio input with a fake transcription
// and a clock that moves only with the session's own pauses.
#include "engine/session/streaming_session.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "core/log.h"
#include "scripted_tools.h"
#include "support/fake_audio_input.h"
#include "support/joined_threads.h"
#include "support/poison.h"
#include "support/recording_event_sink.h"

namespace {

using test_support::poison;

using namespace std::chrono_literals;

constexpr size_t kTickSamples = 1600;  // what the microphone hears in 100 ms

std::string partial(const std::string& text) {
  return fmt::format(R"({{"text":"{0}","raw_text":"{0}","needs_polish":false,"is_final":false,"audio_duration_secs":0.0,"store":{1}}})",
                     text, !text.empty());
}
std::string final_result(const std::string& text) {
  return fmt::format(R"({{"text":"{0}","raw_text":"{0}","needs_polish":true,"is_final":true,"audio_duration_secs":0.0,"store":{1}}})",
                     text, !text.empty());
}

class StreamingSessionTest : public testing::Test {
 protected:
  asr::StreamTools tools() {
    return {
        .transcribe = [this](const asr::WhisperContext&, std::span<const float> samples,
                             const std::optional<std::string>& language) {
          EXPECT_FALSE(language);  // always detected
          now += transcription_time;
          return hear(samples.size());
        },
        .pause = [this](std::chrono::milliseconds interval) {
          EXPECT_EQ(interval, 100ms);
          now += interval;
          on_tick(ticks++);
        },
        .now = [this] { return now; },
    };
  }

  // The microphone hears 100 ms at each tick; the stop comes at tick `last`.
  void speak_until_tick(size_t last) {
    on_tick = [this, last](size_t tick) {
      audio.input.deliver(std::vector<float>(kTickSamples, 0.1f));
      if (tick == last) stop->set();
    };
  }

  void run() { asr::record_and_stream(stand_in_model(), stop, events, state, tools()); }

  std::vector<std::string> results() const { return events.payloads("asr:result"); }

  test_support::ScopedFakeAudioInput audio;
  test_support::RecordingEventSink events;
  asr::RecordingState state;
  asr::StopFlag stop = asr::new_flag();
  std::function<std::string(size_t samples)> hear = [](size_t samples) { return fmt::format("heard {}", samples); };
  std::function<void(size_t tick)> on_tick;
  std::chrono::milliseconds transcription_time{0};
  std::chrono::steady_clock::time_point now{};
  size_t ticks = 0;
  std::vector<std::string> log;
  logging::ScopedSink log_sink{[this](std::string_view line) { log.emplace_back(line); }};
};

TEST_F(StreamingSessionTest, EveryThreeSecondsThePartialCoversAllSoFarThenTheFinalCoversAll) {
  // The next count starts when a transcription ends: one that took 0.5 s
  // does not bring the next partial closer.
  transcription_time = 500ms;
  speak_until_tick(69);
  run();
  EXPECT_EQ(results(), (std::vector<std::string>{partial("heard 48000"), partial("heard 96000"),
                                                 final_result("heard 112000")}));
  EXPECT_EQ(audio.input.streams_released(), 1);
  EXPECT_TRUE(log.empty());
}

TEST_F(StreamingSessionTest, UnderThreeSecondsOnlyTheFinalResult) {
  speak_until_tick(28);
  run();
  EXPECT_EQ(results(), std::vector<std::string>{final_result("heard 46400")});
}

TEST_F(StreamingSessionTest, SilentPartialsAreNotSentButTheFinalIs) {
  hear = [](size_t) { return std::string(); };
  speak_until_tick(64);
  run();
  EXPECT_EQ(results(), std::vector<std::string>{final_result("")});
}

TEST_F(StreamingSessionTest, AStopBeforeTheLoopGivesTheFinalAtOnce) {
  stop->set();
  on_tick = [](size_t) { ADD_FAILURE() << "no pause expected"; };
  run();
  EXPECT_EQ(results(), std::vector<std::string>{final_result("")});
}

TEST_F(StreamingSessionTest, StreamErrorsAreLoggedAndTheSessionGoesOn) {
  on_tick = [this](size_t tick) {
    if (tick == 0) audio.input.report_error("input overflow");
    audio.input.deliver(std::vector<float>(kTickSamples, 0.1f));
    if (tick == 4) stop->set();
  };
  run();
  EXPECT_EQ(log, std::vector<std::string>{"Audio stream error: input overflow"});
  EXPECT_EQ(results(), std::vector<std::string>{final_result("heard 8000")});
}

// An exception inside the session ends it as a failed open does, and never
// the program.
TEST_F(StreamingSessionTest, AnExceptionGivesTheEmptyFinalAndEndsTheRecording) {
  **state.stop_flag.lock() = stop;
  **state.is_recording.lock() = true;
  hear = [](size_t) -> std::string { throw std::runtime_error("the model is gone"); };
  speak_until_tick(40);
  run();
  EXPECT_EQ(results(), std::vector<std::string>{final_result("")});
  EXPECT_EQ(log, std::vector<std::string>{"[asr] streaming dictation failed: the model is gone"});
  EXPECT_FALSE(**state.is_recording.lock());
  EXPECT_EQ(audio.input.streams_released(), 1);
}

// Nothing is logged; the recording ends unless a newer one took its place.
TEST_F(StreamingSessionTest, NoMicrophoneGivesTheEmptyFinalAtOnceAndEndsTheRecording) {
  audio.input.has_device = false;
  **state.stop_flag.lock() = stop;
  **state.is_recording.lock() = true;
  run();
  EXPECT_EQ(results(), std::vector<std::string>{final_result("")});
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(**state.is_recording.lock());
  EXPECT_FALSE(**state.stop_flag.lock());

  auto newer = asr::new_flag();
  **state.stop_flag.lock() = newer;
  **state.is_recording.lock() = true;
  run();
  EXPECT_TRUE(**state.is_recording.lock());
  EXPECT_EQ(**state.stop_flag.lock(), newer);
}

class StreamingStartTest : public StreamingSessionTest {
 protected:
  StreamingStartTest() {
    // Real time passes between ticks here: the test speaks from its own thread.
    on_tick = [](size_t) { std::this_thread::sleep_for(1ms); };
  }
  errors::Result<void> start() { return asr::start_recording_stream(events, state, tools(), threads.spawner()); }

  test_support::JoinedThreads threads;  // last: the session ends before the rest goes
};

TEST_F(StreamingStartTest, TheStartNeedsAModelAndNoRecordingRunning) {
  auto started = start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "No model loaded. Please load a model first.");
  EXPECT_FALSE(**state.stop_flag.lock());

  **state.whisper_ctx.lock() = stand_in_model();
  **state.is_recording.lock() = true;
  started = start();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message, "Already recording");
  EXPECT_EQ(threads.spawned(), 0u);
}

TEST_F(StreamingStartTest, APoisonedLockFailsTheStartAndNothingRuns) {
  const std::string poisoned(errors::kPoisonedLock);
  for (int which = 0; which < 3; ++which) {
    asr::RecordingState fresh;
    **fresh.whisper_ctx.lock() = stand_in_model();
    if (which == 0) poison(fresh.is_recording);
    if (which == 1) poison(fresh.whisper_ctx);
    if (which == 2) poison(fresh.stop_flag);
    auto started = asr::start_recording_stream(events, fresh, tools(), threads.spawner());
    ASSERT_FALSE(started) << which;
    EXPECT_EQ(started.error().message, poisoned) << which;
    EXPECT_FALSE(*fresh.is_recording.lock_ignoring_poison()) << which;
  }
  EXPECT_EQ(threads.spawned(), 0u);
}

// The cancel flag an earlier batch recording left behind is taken out, so a
// cancel of the stream cannot drop that dictation; a cancel ends the stream
// like a stop, with its final result.
TEST_F(StreamingStartTest, ACancelEndsTheStreamWithItsFinalAndSparesAnEarlierDictation) {
  **state.whisper_ctx.lock() = stand_in_model();
  auto earlier_cancel = asr::new_flag();
  **state.cancel_flag.lock() = earlier_cancel;

  ASSERT_TRUE(start());
  EXPECT_TRUE(**state.is_recording.lock());
  EXPECT_FALSE(**state.cancel_flag.lock());
  auto stream_stop = **state.stop_flag.lock();
  ASSERT_TRUE(stream_stop);
  auto again = asr::start_recording_stream(events, state, tools(), threads.spawner());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Already recording");

  ASSERT_TRUE(asr::cancel_recording(state));
  threads.join();
  EXPECT_TRUE(stream_stop->is_set());
  EXPECT_FALSE(earlier_cancel->is_set());
  EXPECT_FALSE(**state.is_recording.lock());
  auto sent = results();
  ASSERT_FALSE(sent.empty());
  EXPECT_NE(sent.back().find(R"("needs_polish":true,"is_final":true)"), std::string::npos);
}

}  // namespace
