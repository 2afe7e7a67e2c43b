/*
 * Makes uniquely named temporary directories with mkdtemp, and a TempHome that keeps a home
 * override on one of them for its own lifetime.
 */
#include "support/temp_home.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace test_support {

std::filesystem::path make_temp_dir(const char* prefix) {
  return make_temp_dir_in(std::filesystem::temp_directory_path(), prefix);
}

std::filesystem::path make_temp_dir_in(const std::filesystem::path& folder, const char* prefix) {
  // mkdtemp replaces the six X's in place, so the string then holds the real path.
  std::string pattern = (folder / prefix).string() + "XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

TempHome::TempHome()
    : home_(make_temp_dir("tarnwick-home-")),
      override_(std::make_unique<paths::ScopedHomeOverride>(home_)) {}

TempHome::~TempHome() {
  // The override ends before the directory it was given is deleted.
  override_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(home_, ignored);
}

}  // namespace test_support
