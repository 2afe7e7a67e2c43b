// Whole-file reads and writes for test fixtures; both throw on failure.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

std::string read_file(const std::filesystem::path& file);
// Creates or replaces the file (not its directory).
void write_file(const std::filesystem::path& file, std::string_view content);
// The names in a directory, sorted; empty when the directory does not exist.
std::vector<std::string> list_dir(const std::filesystem::path& dir);

// While it lives, no file of this process grows past `bytes`: a write beyond
// fails with EFBIG (instead of a signal), as a full disk fails it half-way.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes);
  ~ScopedFileSizeLimit();
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit before_{};
  void (*signal_before_)(int) = SIG_DFL;
};

}  // namespace test_support
