#include "core/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

namespace file_io {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::filesystem::path folder_of(const std::filesystem::path& file) {
  auto folder = file.parent_path();
  return folder.empty() ? "." : folder;
}

// A new file beside `file` under a hidden name of its own, created with
// `mode` (so the umask applies as to `file` itself).
std::error_code create_temp_beside(const std::filesystem::path& file, mode_t mode,
                                   std::filesystem::path& temp, UniqueFd& fd) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix = ".tmp-";
    for (int i = 0; i < 8; ++i) suffix += kLetters[random() % kLetters.size()];
    temp = folder_of(file) / ("." + file.filename().string() + suffix);
    fd = UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd) return {};
    if (errno != EEXIST) return last_error();
  }
  return std::make_error_code(std::errc::file_exists);
}

// Gives the finished temporary file its name.
std::error_code put_in_place(const std::filesystem::path& temp, const std::filesystem::path& file,
                             IfExists if_exists) {
  if (if_exists == IfExists::replace) {
    return ::rename(temp.c_str(), file.c_str()) == 0 ? std::error_code() : last_error();
  }
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EINVAL && errno != ENOSYS) return last_error();
  // A file system that cannot rename without replacing: a hard link, which
  // fails the same way where the name is taken.
  if (::link(temp.c_str(), file.c_str()) != 0) return last_error();
  ::unlink(temp.c_str());
  return {};
}

std::error_code sync_folder(const std::filesystem::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd || ::fsync(fd.get()) != 0) return last_error();
  return {};
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  std::string bytes;
  char buffer[64 * 1024];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      auto error = last_error();
      ::close(fd);
      return std::unexpected(error);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return bytes;
}

std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return last_error();
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

std::error_code write_file(const std::filesystem::path& file, std::string_view bytes,
                           IfExists if_exists, mode_t mode) {
  std::filesystem::path temp;
  UniqueFd fd;
  if (auto error = create_temp_beside(file, mode, temp, fd)) return error;
  std::error_code error = write_all(fd.get(), bytes);
  if (!error && ::fsync(fd.get()) != 0) error = last_error();
  if (!error && ::close(fd.release()) != 0) error = last_error();
  if (!error) error = put_in_place(temp, file, if_exists);
  if (error) {
    ::unlink(temp.c_str());
    return error;
  }
  if (auto synced = sync_folder(folder_of(file))) {
    // Not known to be on the disk: a file this call brought into being is
    // not left to pass for a whole one.
    if (if_exists == IfExists::fail) ::unlink(file.c_str());
    return synced;
  }
  return {};
}

}  // namespace file_io
