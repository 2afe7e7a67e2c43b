#include "core/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>

namespace file_io {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// A temporary name is "." + the file's name + kTemporaryMarker + kTemporaryLength of kTemporaryLetters.
constexpr std::string_view kTemporaryMarker = ".tarnwick-tmp-";
constexpr size_t kTemporaryLength = 8;
constexpr std::string_view kTemporaryLetters = "abcdefghijklmnopqrstuvwxyz0123456789";
// As many links as the system follows in one path (Linux's MAXSYMLINKS).
constexpr int kMostLinks = 40;

std::filesystem::path folder_of(const std::filesystem::path& file) {
  auto folder = file.parent_path();
  return folder.empty() ? "." : folder;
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

// Created with `mode`, so the umask applies as to `file` itself.
std::error_code create_temp_beside(const std::filesystem::path& file, mode_t mode,
                                   std::filesystem::path& temp, UniqueFd& fd) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix(kTemporaryMarker);
    for (size_t i = 0; i < kTemporaryLength; ++i) suffix += kTemporaryLetters[random() % kTemporaryLetters.size()];
    temp = folder_of(file) / ("." + file.filename().string() + suffix);
    fd = UniqueFd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (fd) return {};
    if (errno != EEXIST) return last_error();
  }
  return std::make_error_code(std::errc::file_exists);
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  return read_all(fd.get());
}

std::expected<std::string, std::error_code> read_all(int fd) {
  std::string bytes;
  char buffer[64 * 1024];
  while (true) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(last_error());
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(got));
  }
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
                           IfExists if_exists, mode_t mode, Umask umask) {
  std::filesystem::path temp;
  UniqueFd fd;
  if (auto error = create_temp_beside(file, mode, temp, fd)) return error;
  std::error_code error;
  if (umask == Umask::ignored && ::fchmod(fd.get(), mode) != 0) error = last_error();
  if (!error) error = write_all(fd.get(), bytes);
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

std::optional<std::string_view> temporary_name_target(std::string_view name) {
  constexpr size_t kEnding = kTemporaryMarker.size() + kTemporaryLength;
  // The dot, a file name of at least one character, the ending.
  if (name.size() < 2 + kEnding || name.front() != '.') return std::nullopt;
  auto ending = name.substr(name.size() - kEnding);
  bool ours = ending.starts_with(kTemporaryMarker) &&
              std::ranges::all_of(ending.substr(kTemporaryMarker.size()),
                                  [](char c) { return kTemporaryLetters.find(c) != std::string_view::npos; });
  if (!ours) return std::nullopt;
  return name.substr(1, name.size() - 1 - kEnding);
}

namespace {

// Calls `act` with the folder's descriptor and each regular file whose name
// `chosen` picks, never through a link (the folder's own included); gives
// the names for which `act` answered true, sorted.
std::vector<std::string> each_regular_file(const std::filesystem::path& folder,
                                           const std::function<bool(std::string_view name)>& chosen,
                                           const std::function<bool(int folder_fd, const char* name)>& act) {
  std::vector<std::string> done;
  int folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder_fd < 0) return done;
  DIR* listing = ::fdopendir(folder_fd);
  if (!listing) {
    ::close(folder_fd);
    return done;
  }
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !chosen(name)) continue;
    struct stat info {};
    if (::fstatat(folder_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (act(folder_fd, entry->d_name)) done.emplace_back(name);
  }
  ::closedir(listing);
  std::ranges::sort(done);
  return done;
}

}  // namespace

std::vector<std::string> remove_files(const std::filesystem::path& folder,
                                      const std::function<bool(std::string_view name)>& chosen) {
  // Never a folder (no AT_REMOVEDIR); a link put there meanwhile would go
  // itself, never what it leads to.
  return each_regular_file(folder, chosen,
                           [](int folder_fd, const char* name) { return ::unlinkat(folder_fd, name, 0) == 0; });
}

std::vector<std::string> list_files(const std::filesystem::path& folder,
                                    const std::function<bool(std::string_view name)>& chosen) {
  return each_regular_file(folder, chosen, [](int, const char*) { return true; });
}

std::expected<std::filesystem::path, std::error_code> follow_links(const std::filesystem::path& file) {
  std::filesystem::path path = file;
  for (int links = 0;; ++links) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return path;
      return std::unexpected(last_error());
    }
    if (!S_ISLNK(info.st_mode)) return path;
    if (links == kMostLinks) return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    std::error_code error;
    auto target = std::filesystem::read_symlink(path, error);
    if (error) return std::unexpected(error);
    // Not normalised: ".." after a linked folder is the system's to resolve.
    path = target.is_absolute() ? target : folder_of(path) / target;
  }
}

}  // namespace file_io
