#include "core/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/files.h"
#include "support/temp_home.h"

namespace {

using file_io::IfExists;
using test_support::list_dir;
using test_support::read_file;

class FileIoTest : public ::testing::Test {
 protected:
  ~FileIoTest() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir = test_support::make_temp_dir();
};

// What each mode does with the name: the folder then holds the expected file
// and nothing else (no temporary name is left either way).
TEST_F(FileIoTest, PutsTheWholeFileInPlaceOrLeavesTheNameAsItWas) {
  struct Case {
    const char* name;
    std::optional<std::string> before;
    IfExists if_exists;
    std::error_code error;
    std::string after;
  };
  const Case cases[] = {
      {"a new name, fail", std::nullopt, IfExists::fail, {}, "new"},
      {"a new name, replace", std::nullopt, IfExists::replace, {}, "new"},
      {"a taken name, replace", "old", IfExists::replace, {}, "new"},
      {"a taken name, fail", "old", IfExists::fail, std::make_error_code(std::errc::file_exists), "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directory(dir);
    if (c.before) test_support::write_file(dir / "file", *c.before);
    EXPECT_EQ(file_io::write_file(dir / "file", "new", c.if_exists), c.error);
    EXPECT_EQ(read_file(dir / "file"), c.after);
    EXPECT_EQ(list_dir(dir), std::vector<std::string>{"file"});
  }
}

TEST_F(FileIoTest, TheFileGetsTheModeGivenBeforeTheUmask) {
  mode_t umask_before = ::umask(022);
  EXPECT_FALSE(file_io::write_file(dir / "entry", "x", IfExists::replace, 0664));
  ::umask(umask_before);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "entry").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

// A write that fails half-way (here a file size limit, as a full disk does)
// leaves neither the name nor a partial temporary file; an existing file
// stays whole.
TEST_F(FileIoTest, AWriteThatFailsHalfWayLeavesNothingBehind) {
  test_support::write_file(dir / "kept", "the old content");
  std::string big(64 * 1024, 'x');
  std::error_code new_name, replacing;
  {
    test_support::ScopedFileSizeLimit small(4096);
    new_name = file_io::write_file(dir / "new", big, IfExists::fail);
    replacing = file_io::write_file(dir / "kept", big, IfExists::replace);
  }

  EXPECT_EQ(new_name, std::make_error_code(std::errc::file_too_large));
  EXPECT_EQ(replacing, std::make_error_code(std::errc::file_too_large));
  EXPECT_EQ(list_dir(dir), std::vector<std::string>{"kept"});
  EXPECT_EQ(read_file(dir / "kept"), "the old content");
}

TEST_F(FileIoTest, AFolderThatIsAFileFailsWithNotADirectory) {
  test_support::write_file(dir / "audio", "a file where the folder belongs");
  for (auto if_exists : {IfExists::fail, IfExists::replace}) {
    EXPECT_EQ(file_io::write_file(dir / "audio" / "1.opus", "x", if_exists),
              std::make_error_code(std::errc::not_a_directory));
  }
  EXPECT_EQ(list_dir(dir), std::vector<std::string>{"audio"});
}

}  // namespace
