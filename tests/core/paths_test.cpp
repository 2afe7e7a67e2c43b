/*
 * Checks that the data folder follows the home folder in force, and that missing folders are
 * created for their owner alone.
 */
#include "core/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/temp_home.h"

namespace {

mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 0777;
}

TEST(PathsTest, HomeOverrideAndNoHome) {
  {
    paths::ScopedHomeOverride home(std::filesystem::path("/some/home"));
    EXPECT_EQ(paths::home_dir(), std::filesystem::path("/some/home"));
    EXPECT_EQ(paths::data_dir(), std::filesystem::path("/some/home/.tarnwick"));
    {
      // An override without a value means that there is no home at all. It hides the outer
      // override only until its scope ends.
      paths::ScopedHomeOverride none(std::nullopt);
      EXPECT_FALSE(paths::home_dir());
      EXPECT_FALSE(paths::data_dir());
    }
    EXPECT_EQ(paths::home_dir(), std::filesystem::path("/some/home"));
  }
}

TEST(PathsTest, CreatesMissingDirectoriesPrivately) {
  auto root = test_support::make_temp_dir();
  ::chmod(root.c_str(), 0755);
  auto deep = root / "a" / "b" / "c";
  EXPECT_FALSE(paths::create_private_dirs(deep));
  EXPECT_EQ(mode_of(root / "a"), 0700u);
  EXPECT_EQ(mode_of(deep), 0700u);
  EXPECT_EQ(mode_of(root), 0755u);  // an existing directory keeps its mode
  // A folder that already exists is a success, so the call can be repeated.
  EXPECT_FALSE(paths::create_private_dirs(deep));

  // The unnamed stream closes at the end of the statement, so the file is there for the next call.
  std::ofstream(root / "file") << "x";
  auto error = paths::create_private_dirs(root / "file");
  EXPECT_EQ(error, std::make_error_code(std::errc::not_a_directory));
  std::filesystem::remove_all(root);
}

}  // namespace
