// Whole files read and written in one go, with the system's error codes.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace file_io {

// An open descriptor, closed when this goes.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~UniqueFd();

  int get() const { return fd_; }
  // Hands the descriptor over: the caller closes it.
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The whole file (a directory fails with EISDIR).
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& file);

enum class IfExists {
  fail,     // put the file only where nothing is: an existing name fails with EEXIST
  replace,  // put the new file in place of what is there
};

// Writes `bytes` to `file`, created with `mode` (before the umask), durably:
// to a temporary name in the same folder, synced, renamed to `file`, and the
// folder synced. So `file` never holds a partial content, even after a power
// cut, and once this returns its content and name are on the disk. On
// failure no temporary file is left.
std::error_code write_file(const std::filesystem::path& file, std::string_view bytes,
                           IfExists if_exists, mode_t mode = 0666);

// Writes all of `bytes` to an open descriptor, carrying on after interruptions.
std::error_code write_all(int fd, std::string_view bytes);

}  // namespace file_io
