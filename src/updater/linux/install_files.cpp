#include "updater/linux/install_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace updater {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One directory on the way down a tree being removed: which it is, and its
// subdirectories still to go (the last one first).
struct Level {
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<std::string> subdirectories;
};

// Removes everything in the directory but its subdirectories, which it lists.
std::error_code empty_level(int directory, Level& level) {
  struct stat info {};
  if (::fstat(directory, &info) != 0) return last_error();
  level.device = info.st_dev;
  level.inode = info.st_ino;
  // The names first: a directory's entries are not removed while it is read.
  std::vector<std::string> names;
  int copy = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return last_error();
  DIR* stream = ::fdopendir(copy);
  if (!stream) {
    auto error = last_error();
    ::close(copy);
    return error;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  auto read_error = last_error();
  ::closedir(stream);
  if (read_error.value() != 0) return read_error;
  for (auto& name : names) {
    // unlink() refuses a directory with EISDIR on Linux, and never follows a link.
    if (::unlinkat(directory, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    if (errno != EISDIR) return last_error();
    level.subdirectories.push_back(std::move(name));
  }
  return {};
}

}  // namespace

std::error_code open_folder(const std::filesystem::path& path, file_io::UniqueFd& folder) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) return error;
  folder = file_io::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return folder ? std::error_code() : last_error();
}

std::error_code replace_file_at(int folder, const std::string& name, const std::string& temp_name,
                                std::string_view contents, mode_t mode) {
  // A leftover of an interrupted write, or a link planted there: the name itself goes.
  if (::unlinkat(folder, temp_name.c_str(), 0) != 0 && errno != ENOENT) return last_error();
  file_io::UniqueFd file(
      ::openat(folder, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file) return last_error();
  std::error_code error;
  if (::fchmod(file.get(), mode) != 0) error = last_error();
  if (!error) error = file_io::write_all(file.get(), contents);
  if (!error && ::fsync(file.get()) != 0) error = last_error();
  file = file_io::UniqueFd();
  if (!error && ::renameat(folder, temp_name.c_str(), folder, name.c_str()) != 0) error = last_error();
  if (error) {
    ::unlinkat(folder, temp_name.c_str(), 0);
    return error;
  }
  return ::fsync(folder) == 0 ? std::error_code() : last_error();
}

std::error_code replace_link_at(int folder, const std::string& name, const std::string& temp_name,
                                const std::filesystem::path& target) {
  if (::unlinkat(folder, temp_name.c_str(), 0) != 0 && errno != ENOENT) return last_error();
  if (::symlinkat(target.c_str(), folder, temp_name.c_str()) != 0) return last_error();
  if (::renameat(folder, temp_name.c_str(), folder, name.c_str()) != 0) {
    auto error = last_error();
    ::unlinkat(folder, temp_name.c_str(), 0);
    return error;
  }
  return ::fsync(folder) == 0 ? std::error_code() : last_error();
}

std::error_code remove_tree_at(int folder, const std::string& name) {
  if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return {};
  if (errno != EISDIR) return last_error();

  // Down one directory at a time and back up through "..": one descriptor for
  // where it is, and the names still to remove on the way, whatever the depth.
  file_io::UniqueFd current(::openat(folder, name.c_str(), kDirectoryFlags));
  if (!current) return last_error();
  std::vector<Level> levels(1);
  if (auto error = empty_level(current.get(), levels.back())) return error;
  while (true) {
    if (auto& pending = levels.back().subdirectories; !pending.empty()) {
      const std::string& subdirectory = pending.back();
      if (::unlinkat(current.get(), subdirectory.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT) {
        pending.pop_back();
        continue;
      }
      if (errno != ENOTEMPTY && errno != EEXIST) return last_error();
      file_io::UniqueFd child(::openat(current.get(), subdirectory.c_str(), kDirectoryFlags));
      if (!child) return last_error();
      levels.emplace_back();
      if (auto error = empty_level(child.get(), levels.back())) return error;
      current = std::move(child);
      continue;
    }
    if (levels.size() == 1) break;
    // Back up, to the very directory it came down from: a subdirectory moved
    // elsewhere meanwhile would lead out of the tree.
    file_io::UniqueFd parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return last_error();
    levels.pop_back();
    struct stat info {};
    if (::fstat(parent.get(), &info) != 0) return last_error();
    if (info.st_dev != levels.back().device || info.st_ino != levels.back().inode) {
      return std::make_error_code(std::errc::operation_canceled);
    }
    current = std::move(parent);
  }
  current = file_io::UniqueFd();
  if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return last_error();
  return {};
}

}  // namespace updater
