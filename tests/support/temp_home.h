// A private home directory for one test: the program's data directory lives
// under it, and it is removed afterwards.
#pragma once

#include <filesystem>
#include <memory>

#include "core/paths.h"

namespace test_support {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path data_dir() const { return paths::data_dir_in(home_); }

 private:
  std::filesystem::path home_;
  std::unique_ptr<paths::ScopedHomeOverride> override_;
};

// A fresh temporary directory (not installed as the home directory).
std::filesystem::path make_temp_dir(const char* prefix = "tarnwick-test-");
// The same in `folder`.
std::filesystem::path make_temp_dir_in(const std::filesystem::path& folder, const char* prefix);

}  // namespace test_support
