// The start and stop tones: what is played, and that playing never makes the
// caller (the command that the overlay's page sent) wait for the output.
#include "engine/audio/tones.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <vector>

#include "support/joined_threads.h"

namespace {

// An output whose every sound waits until the test lets it through, as a
// sound server that never takes a stream would.
class HeldOutput final : public audio_output::AudioOutput {
 public:
  errors::Result<void> play(std::span<const float> samples, uint32_t sample_rate) override {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    --waiting_;
    played_.push_back({samples.size(), sample_rate});
    return errors::fail("Input/output error");  // what the caller never hears of
  }

  void wait_until_waiting(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ == count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  std::vector<std::pair<size_t, uint32_t>> played() {
    std::lock_guard lock(mutex_);
    return played_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool released_ = false;
  std::vector<std::pair<size_t, uint32_t>> played_;
};

// The largest amplitude within the period of `frequency` around `at` seconds.
float peak_near(const std::vector<float>& samples, double at, double frequency = 880) {
  float peak = 0.0f;
  const double half_period = 0.5 / frequency;
  const auto from = static_cast<size_t>(std::max(0.0, at - half_period) * tones::kSampleRate);
  const auto to = std::min(samples.size(), static_cast<size_t>((at + half_period) * tones::kSampleRate));
  for (size_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(samples[i]));
  return peak;
}

TEST(ToneTest, IsASineOfItsFrequencyFadingFromTheGainToAThousandth) {
  auto start = tones::sine_tone(880, 0.1);
  ASSERT_EQ(start.size(), 4800u);
  EXPECT_EQ(start[0], 0.0f);
  int rising_crossings = 0;
  for (size_t i = 1; i < start.size(); ++i) rising_crossings += start[i - 1] < 0.0f && start[i] >= 0.0f;
  EXPECT_EQ(rising_crossings, 87);  // 88 periods, the first starting at 0
  EXPECT_NEAR(peak_near(start, 0.0006), 0.15f, 0.005f);
  EXPECT_NEAR(peak_near(start, 0.05), 0.15f * std::sqrt(0.001f / 0.15f), 0.001f);  // halfway down, exponentially
  EXPECT_NEAR(peak_near(start, 0.0994), 0.001f, 0.0002f);
  EXPECT_EQ(tones::sine_tone(660, 0.1).size(), 4800u);
}

TEST(ToneTest, PlaysOnAThreadOfItsOwnAndDropsWhatAStuckOutputCannotTake) {
  HeldOutput output;
  test_support::JoinedThreads threads;
  // Both tones of a dictation are handed over while the output holds them.
  ASSERT_TRUE(tones::play_tone(880, 0.1, output, threads.spawner()));
  ASSERT_TRUE(tones::play_tone(660, 0.1, output, threads.spawner()));
  output.wait_until_waiting(2);
  // An output that never lets go holds no more threads than these.
  EXPECT_TRUE(tones::play_tone(880, 0.1, output, threads.spawner()));
  EXPECT_EQ(threads.spawned(), 2u);

  output.release();
  threads.join();
  EXPECT_EQ(output.played(), (std::vector<std::pair<size_t, uint32_t>>{{4800, 48000}, {4800, 48000}}));
  // Once the output has let go, tones play again.
  ASSERT_TRUE(tones::play_tone(880, 0.05, output, threads.spawner()));
  threads.join();
  EXPECT_EQ(output.played().back(), (std::pair<size_t, uint32_t>{2400, 48000}));
}

TEST(ToneTest, RefusesWhatNoToneOfTheOverlayAsksFor) {
  HeldOutput output;
  output.release();
  test_support::JoinedThreads threads;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double frequency;
    double seconds;
    const char* error;  // none: played
  };
  const Case cases[] = {
      {20, 1, nullptr},
      {20000, 0.001, nullptr},
      {19.9, 0.1, "a tone's frequency is 20 to 20000 Hz"},
      {20000.5, 0.1, "a tone's frequency is 20 to 20000 Hz"},
      {nan, 0.1, "a tone's frequency is 20 to 20000 Hz"},
      {880, 0, "a tone's length is above 0 s and at most 1 s"},
      {880, -0.1, "a tone's length is above 0 s and at most 1 s"},
      {880, 1.01, "a tone's length is above 0 s and at most 1 s"},
      {880, nan, "a tone's length is above 0 s and at most 1 s"},
  };
  size_t played = 0;
  for (const Case& c : cases) {
    auto result = tones::play_tone(c.frequency, c.seconds, output, threads.spawner());
    threads.join();
    if (c.error) {
      ASSERT_FALSE(result) << c.frequency << " Hz, " << c.seconds << " s";
      EXPECT_EQ(result.error().message, c.error);
    } else {
      EXPECT_TRUE(result) << c.frequency << " Hz, " << c.seconds << " s";
      ++played;
    }
    EXPECT_EQ(output.played().size(), played);
  }
}

}  // namespace
