/*
 * Checks how audio files are read and deleted by name inside the data directory. Each operation
 * first refuses a name that is not bare, then obtains the audio directory, creating it when it is
 * absent, and only then touches the file. The tests run in a temporary home and compare exact
 * error texts, so a changed wording fails here as well.
 */
#include "store/archive_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "core/unicode_text.h"
#include "support/temp_home.h"

namespace {

using test_support::TempHome;

void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The last name needs its explicit length: built from a plain literal it would end at the NUL and
// become the valid name x.
const std::string kNotBare[] = {"", ".", "..", "a/b", "../x", "/etc/passwd", "audio/",
                                std::string("x\0y", 3)};

TEST(ArchiveFilesTest, ReadsAndDeletesByName) {
  TempHome home;
  auto dir = audio_archive::audio_dir();
  ASSERT_TRUE(dir);
  EXPECT_EQ(*dir, home.data_dir() / "audio");
  // The embedded NUL shows that the content is read as bytes and not as a terminated string.
  write_file(*dir / "1.opus", std::string("Ogg\0S", 5));

  EXPECT_EQ(audio_archive::read_audio("1.opus"),
            (std::vector<uint8_t>{'O', 'g', 'g', 0, 'S'}));
  // The result has two layers: whether the operation succeeded, and whether a file was removed.
  // Comparing with true checks both at once.
  EXPECT_EQ(audio_archive::delete_audio("1.opus"), true);
  EXPECT_FALSE(std::filesystem::exists(*dir / "1.opus"));
  EXPECT_EQ(audio_archive::delete_audio("1.opus"), false);  // already gone: a success that removed nothing

  auto missing = audio_archive::read_audio("1.opus");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST(ArchiveFilesTest, NamesThatAreNotBareNeverReachTheFileSystem) {
  TempHome home;
  ASSERT_TRUE(audio_archive::audio_dir());
  // Targets that a joined name could reach.
  write_file(home.data_dir() / "x", "outside");
  // Joined to the audio directory, "../x" would reach the file above it, and "x\0y" would reach
  // this one, because a system call ends the path at the NUL.
  write_file(home.data_dir() / "audio" / "x", "inside");
  for (const auto& name : kNotBare) {
    SCOPED_TRACE(errors::debug_quoted(name));
    EXPECT_FALSE(audio_archive::is_bare_file_name(name));
    auto read = audio_archive::read_audio(name);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "Invalid audio file name: " + errors::debug_quoted(unicode::excerpt(name)));
    EXPECT_FALSE(audio_archive::delete_audio(name));
  }
  EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "x"));
  EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "audio" / "x"));
  EXPECT_TRUE(std::filesystem::exists(home.data_dir() / "audio"));
  EXPECT_TRUE(audio_archive::is_bare_file_name("1741529159123.opus"));
  // Only one dot and two dots have a special meaning in a path; three are an ordinary file name.
  EXPECT_TRUE(audio_archive::is_bare_file_name("..."));
}

TEST(ArchiveFilesTest, RecordingNamesAreDigitsThenOpus) {
  for (std::string_view name : {"1741529159123.opus", "0.opus"}) {
    EXPECT_TRUE(audio_archive::is_recording_name(name)) << name;
  }
  // Digits means ASCII 0 to 9: U+0661 is a digit in Unicode and is still refused. The extension is
  // case-sensitive and must follow the digits directly.
  for (std::string_view name : {".opus", "x1.opus", "1.opus.opus", "1.ogg", "1.OPUS", " 1.opus", "-1.opus",
                                "\u0661.opus", ".1.opus.tmp-k3v9x0qa", "1.opus/"}) {
    EXPECT_FALSE(audio_archive::is_recording_name(name)) << name;
  }
}

TEST(ArchiveFilesTest, TheDirectoryComesBackPrivateWhenRemoved) {
  TempHome home;
  ASSERT_TRUE(audio_archive::audio_dir());
  std::filesystem::remove_all(home.data_dir());
  // Passes because the call succeeded, not because a file was removed: the directory was made anew
  // and held none.
  EXPECT_TRUE(audio_archive::delete_audio("1.opus"));
  std::filesystem::remove_all(home.data_dir());
  EXPECT_FALSE(audio_archive::read_audio("1.opus"));  // the file is gone, the directory is back
  for (const auto& dir : {home.data_dir(), home.data_dir() / "audio"}) {
    struct stat info {};
    ASSERT_EQ(::stat(dir.c_str(), &info), 0) << dir;
    // Both levels must be open to the owner only, the data directory as well as audio inside it.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << dir;
  }
}

TEST(ArchiveFilesTest, EveryOperationReportsWhyTheDirectoryIsUnusable) {
  TempHome home;
  std::filesystem::create_directories(home.data_dir());
  write_file(home.data_dir() / "audio", "a file where the directory belongs");
  const std::string not_a_directory = "Not a directory (os error 20)";
  // The three operations report the same reason, since each depends on the audio directory before
  // it looks at the file.
  EXPECT_EQ(audio_archive::audio_dir().error().message, not_a_directory);
  EXPECT_EQ(audio_archive::read_audio("1.opus").error().message, not_a_directory);
  EXPECT_EQ(audio_archive::delete_audio("1.opus").error().message, not_a_directory);

  // Overrides the temporary home for the rest of the test, so that no home directory can be found
  // at all.
  paths::ScopedHomeOverride no_home(std::nullopt);
  EXPECT_EQ(audio_archive::audio_dir().error().message, "no home directory");
  EXPECT_EQ(audio_archive::read_audio("1.opus").error().message, "no home directory");
  EXPECT_EQ(audio_archive::delete_audio("1.opus").error().message, "no home directory");
}

TEST(ArchiveFilesTest, DeletingANameThatIsADirectoryFailsAndKeepsIt) {
  TempHome home;
  auto dir = audio_archive::audio_dir();
  std::filesystem::create_directory(*dir / "folder.opus");
  // The directory is empty, so a general remove call would have deleted it. The operation has to
  // insist on a file.
  EXPECT_FALSE(audio_archive::delete_audio("folder.opus"));
  EXPECT_TRUE(std::filesystem::is_directory(*dir / "folder.opus"));
}

}  // namespace
