// The audio conversions, the level value and the device list.
#include "engine/audio/audio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json_text.h"
#include "support/fake_audio_input.h"

namespace {

std::vector<float> ramp(size_t count, float step) {
  std::vector<float> samples(count);
  for (size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(i) * step;
  return samples;
}

TEST(AudioToMonoTest, MixesFramesAndDropsATrailingPartialFrame) {
  struct Case {
    std::vector<float> in;
    uint16_t channels;
    std::vector<float> out;
  };
  const Case cases[] = {
      {{0.25f, 0.75f}, 2, {0.5f}},
      {{1, 2, 3, 4, 5, 6, 7}, 3, {2, 5}},  // the seventh sample has no frame
      {{0.1f, -0.2f, 0.3f}, 1, {0.1f, -0.2f, 0.3f}},
      {{}, 2, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(audio::to_mono(c.in, c.channels), c.out) << c.in.size() << " samples, " << c.channels;
  }
}

TEST(AudioResampleTest, SameRateCopiesAndEmptyStaysEmpty) {
  std::vector<float> in{0.5f, -1.5f, 0.25f};
  EXPECT_EQ(audio::resample(in, 16000, 16000), in);
  EXPECT_TRUE(audio::resample({}, 48000, 16000).empty());
  EXPECT_TRUE(audio::resample({}, 8000, 16000).empty());
}

TEST(AudioResampleTest, EachBufferGivesTheWholePartOfItsLengthOverTheRatio) {
  struct Case {
    uint32_t rate;
    size_t frames;
    size_t out;
  };
  for (const Case& c : {Case{48000, 480, 160}, Case{48000, 512, 170}, Case{44100, 512, 185},
                        Case{8000, 10, 20}}) {
    EXPECT_EQ(audio::resample(ramp(c.frames, 0.001f), c.rate, 16000).size(), c.out)
        << c.rate << " Hz, " << c.frames << " frames";
  }
}

TEST(AudioResampleTest, ThreeToOnePicksEveryThirdSample) {
  auto in = ramp(480, 0.001f);
  auto out = audio::resample(in, 48000, 16000);
  ASSERT_EQ(out.size(), 160u);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], in[3 * i]) << i;
}

TEST(AudioResampleTest, UpsamplingInterpolatesAndRepeatsTheLastSample) {
  auto out = audio::resample(ramp(10, 0.1f), 8000, 16000);
  ASSERT_EQ(out.size(), 20u);
  for (size_t i = 0; i < 19; ++i) EXPECT_FLOAT_EQ(out[i], 0.05f * static_cast<float>(i)) << i;
  EXPECT_FLOAT_EQ(out[19], 0.9f);  // no next sample: the last one again
}

TEST(AudioLevelTest, IsTheRootMeanSquareCappedAtOne) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> samples;
    float level;
  };
  const Case cases[] = {
      {{}, 0.0f},
      {{1, -1, 1, -1}, 1.0f},    // full-scale square wave
      {{2, -2, 2, -2}, 1.0f},    // beyond full scale: capped
      {{0.3f, -0.4f}, std::sqrt(0.125f)},
      {{0.5f, nan, 0.5f}, 1.0f},  // not a number counts as full scale
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(audio::level(c.samples), c.level) << c.samples.size() << " samples";
  }
}

// The list is the one the system shows when it is asked: a device plugged
// in or a sound server started since the last look is in it.
TEST(AudioDevicesTest, ListsNamedDevicesExceptDefaultInTheServicesOrderAsTheyAreNow) {
  test_support::ScopedFakeAudioInput fake;
  fake.input.on_refresh = [&] {
    fake.input.device_names =
        std::vector<std::optional<std::string>>{"pulse", std::nullopt, "default", "USB Mic"};
  };
  auto devices = audio::list_audio_devices();
  EXPECT_EQ(fake.input.refreshes(), 1);
  ASSERT_TRUE(devices) << devices.error().message;
  EXPECT_EQ(*devices, (std::vector<audio::AudioDevice>{{"pulse"}, {"USB Mic"}}));
  EXPECT_EQ(json_text::dump(nlohmann::ordered_json(devices->back())), R"({"name":"USB Mic"})");
}

TEST(AudioDevicesTest, AFailedEnumerationFailsWithTheServicesText) {
  test_support::ScopedFakeAudioInput fake;
  fake.input.device_names = errors::fail("Unanticipated host error");
  auto devices = audio::list_audio_devices();
  ASSERT_FALSE(devices);
  EXPECT_EQ(devices.error().message, "Unanticipated host error");
}

// A sound system that stops answering costs a listing the call thread's
// bound; the look goes on alone, and once the system answers again the next
// listing looks and lists.
TEST(AudioDevicesTest, ASoundSystemThatDoesNotAnswerFailsTheListingWithinTheBound) {
  using namespace std::chrono_literals;
  test_support::FakeAudioInput input;
  audio_input::CallThread calls(1s);
  input.device_names = std::vector<std::optional<std::string>>{"pulse"};
  input.hold_calls();
  auto failed = audio::list_audio_devices(input, calls);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, audio_input::kNotAnswering);

  input.release_calls();
  auto devices = audio::list_audio_devices(input, calls);
  ASSERT_TRUE(devices) << devices.error().message;
  EXPECT_EQ(*devices, std::vector<audio::AudioDevice>{{"pulse"}});
  EXPECT_EQ(input.refreshes(), 2);
}

}  // namespace
