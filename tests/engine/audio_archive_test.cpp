/*
 * Saves generated tones to the audio archive at a fixed time and checks the file names, the stored
 * bytes, the directory's mode and the error texts. A TempHome in each saving test gives it a data
 * directory of its own, so names from one test cannot collide with another's. The expected bytes
 * come from encoding the same samples again, which relies on the encoder giving the same output
 * for the same input.
 */
#include "engine/opus/audio_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "engine/opus/opus_encode.h"
#include "support/files.h"
#include "support/speech.h"
#include "support/temp_home.h"

namespace {

using namespace std::chrono;
using test_support::TempHome;

// Fixed, so that the file names below can be written out as literals.
const system_clock::time_point kNow = system_clock::time_point(milliseconds(1741529159123));

// A file that cannot be opened gives an empty vector, which then fails the comparison with the
// encoded bytes.
std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Fractions are cut off, not rounded: 999999 ns is almost a whole millisecond and still gives 0.
// Times before the epoch also give 0, as the unsigned result has no negative values.
TEST(AudioArchiveTest, NamesAreEpochMillisecondsWithoutFraction) {
  struct Case {
    system_clock::time_point time;
    uint64_t expected;
  } cases[] = {
      {system_clock::time_point(nanoseconds(1741529159123999999)), 1741529159123},
      {system_clock::time_point(nanoseconds(999999)), 0},
      {system_clock::time_point(), 0},
      {system_clock::time_point(-seconds(5)), 0},  // a clock set before 1970
  };
  for (const auto& c : cases) EXPECT_EQ(audio_archive::epoch_millis(c.time), c.expected);
}

TEST(AudioArchiveTest, SavedRecordingIsTheEncodedFileUnderItsName) {
  TempHome home;
  auto samples = test_support::tone_samples(440, 0.5);
  auto name = audio_archive::save_samples_at(samples, kNow);
  ASSERT_TRUE(name) << name.error().message;
  EXPECT_EQ(*name, "1741529159123.opus");

  auto dir = home.data_dir() / "audio";
  struct stat info {};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  auto expected = opus_encode::encode(opus_encode::to_pcm16(samples), 16000);
  EXPECT_EQ(file_bytes(dir / *name), *expected);
  EXPECT_EQ(audio_archive::read_audio(*name), *expected);
}

TEST(AudioArchiveTest, SavesNeverReplaceAnArchivedFile) {
  TempHome home;
  auto first_samples = test_support::tone_samples(440, 0.5);
  auto second_samples = test_support::tone_samples(880, 0.5);
  auto first = audio_archive::save_samples_at(first_samples, kNow);
  // The name for this millisecond is taken, so the save moves on to the next one, 1741529159124.
  auto same_millisecond = audio_archive::save_samples_at(second_samples, kNow);
  auto one_second_later = audio_archive::save_samples_at(second_samples, kNow + seconds(1));
  ASSERT_TRUE(first && same_millisecond && one_second_later);
  EXPECT_EQ(*first, "1741529159123.opus");
  EXPECT_EQ(*same_millisecond, "1741529159124.opus");
  EXPECT_EQ(*one_second_later, "1741529160123.opus");
  EXPECT_EQ(*audio_archive::read_audio(*first),
            *opus_encode::encode(opus_encode::to_pcm16(first_samples), 16000));
}

TEST(AudioArchiveTest, SavingRecreatesARemovedDirectoryAndReportsOneThatCannotBe) {
  TempHome home;
  auto samples = test_support::tone_samples(440, 0.5);
  ASSERT_TRUE(audio_archive::save_samples_at(samples, kNow));
  std::filesystem::remove_all(home.data_dir() / "audio");
  EXPECT_TRUE(audio_archive::save_samples_at(samples, kNow));

  std::filesystem::remove_all(home.data_dir() / "audio");
  // The temporary stream closes at the end of the statement, leaving a plain file where the
  // directory belongs.
  std::ofstream(home.data_dir() / "audio") << "in the way";
  auto blocked = audio_archive::save_samples_at(samples, kNow);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, (home.data_dir() / "audio").string() + ": Not a directory (os error 20)");

  paths::ScopedHomeOverride no_home(std::nullopt);
  auto homeless = audio_archive::save_samples_at(samples, kNow);
  ASSERT_FALSE(homeless);
  EXPECT_EQ(homeless.error().message, "no home directory");
}

// A write that runs out of room half-way (a file size limit here, as a full
// disk) names the folder and the reason, and leaves nothing in the archive.
TEST(AudioArchiveTest, ARecordingThatCannotBeWrittenWholeLeavesNoFile) {
  TempHome home;
  auto samples = test_support::tone_samples(440, 2.0);
  ASSERT_TRUE(audio_archive::audio_dir());
  // The limit lasts only until the lambda returns, so the checks below run without it. Two seconds
  // of sound must encode to more than 1024 bytes for the write to fail.
  auto saved = [&] {
    test_support::ScopedFileSizeLimit small(1024);
    return audio_archive::save_samples_at(samples, kNow);
  }();

  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, (home.data_dir() / "audio").string() + ": File too large (os error 27)");
  // An empty listing rules out a partial file under any name, not just the recording's own.
  EXPECT_EQ(test_support::list_dir(home.data_dir() / "audio"), std::vector<std::string>{});
}

}  // namespace
