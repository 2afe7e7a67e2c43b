#include "engine/prompts/prompt_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/errors.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/unicode_text.h"

namespace polish::prompt_file {
namespace {

namespace fs = std::filesystem;

// As long as any path a user makes.
constexpr size_t kPathCharacters = 1024;

// `file`, and where its links lead when it is one.
std::string described(const fs::path& file, const fs::path& target) {
  if (target == file) return shown(file);
  return fmt::format("{} (a link to {})", shown(file), shown(target));
}

std::string not_regular(mode_t mode) {
  std::string_view kind = S_ISDIR(mode)    ? "a directory"
                          : S_ISFIFO(mode) ? "a FIFO"
                          : S_ISCHR(mode)  ? "a character device"
                          : S_ISBLK(mode)  ? "a block device"
                          : S_ISSOCK(mode) ? "a socket"
                                           : "a special file";
  return fmt::format("{}, not a regular file", kind);
}

std::string os_text(std::error_code error) { return errors::from_os(error).message; }
std::error_code last_error() { return {errno, std::generic_category()}; }

bool is_regular(const fs::path& file, mode_t mode) {
  if (S_ISREG(mode)) return true;
  auto target = file_io::follow_links(file);
  logging::line(fmt::format("[prompts] Not read: {}: {}", described(file, target.value_or(file)), not_regular(mode)));
  return false;
}

// Whether `folder`, a path without links, holds the program's own files:
// the data directory and everything in it but the prompt folder.
bool holds_program_files(const fs::path& folder, const fs::path& real_data_dir, const fs::path& prompt_folder) {
  auto inside = folder.lexically_relative(real_data_dir);
  if (inside.empty() || *inside.begin() == "..") return false;
  return *inside.begin() != prompt_folder;
}

// What writes of the file `name` in `folder` (a path without links, as the
// sweep of a folder takes only such a one) that were cut short left there.
void remove_leftovers_of(const fs::path& folder, const std::string& name) {
  auto removed = file_io::remove_files(
      folder, [&](std::string_view entry) { return file_io::temporary_name_target(entry) == name; });
  for (const auto& leftover : removed) {
    logging::line(fmt::format("[prompts] Removed {}, which a write cut short left", shown(folder / leftover)));
  }
}

}  // namespace

std::string shown(const fs::path& path) { return unicode::excerpt(path.string(), kPathCharacters); }

std::optional<std::string> read(const fs::path& file) {
  // Opened only once it is known to be a regular file: the open of a FIFO
  // waits for a writer, and the open of a device can act on the device.
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0 || !is_regular(file, info.st_mode)) return std::nullopt;
  // And without waiting, should a FIFO have taken its place meanwhile.
  file_io::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd || ::fstat(fd.get(), &info) != 0 || !is_regular(file, info.st_mode)) return std::nullopt;
  auto bytes = file_io::read_all(fd.get());
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::expected<void, std::string> replace(const fs::path& file, std::string_view content, const fs::path& data_dir) {
  auto target = file_io::follow_links(file);
  auto refuse = [&](const std::string& reason) {
    return std::unexpected(fmt::format("Cannot write {}: {}", described(file, target.value_or(file)), reason));
  };
  if (!target) return refuse(os_text(target.error()));

  struct stat info {};
  bool exists = ::lstat(target->c_str(), &info) == 0;
  if (!exists && errno != ENOENT) return refuse(os_text(last_error()));
  // A rename onto a FIFO or a device would put a file in its place.
  if (exists && !S_ISREG(info.st_mode)) return refuse(not_regular(info.st_mode));

  // Where the file is, links and ".." resolved: a missing folder fails here.
  std::error_code error;
  auto folder = fs::canonical(target->parent_path(), error);
  if (error) return refuse(os_text(error));
  auto real_data_dir = fs::canonical(data_dir, error);
  if (error) return refuse(os_text(error));
  if (holds_program_files(folder, real_data_dir, file.parent_path().filename())) {
    return refuse("a file of Tarnwick's own data directory, not a prompt");
  }
  // A file the user may not write (made read-only to keep it as it is)
  // stays, as it would for a write into the file itself.
  if (exists && ::faccessat(AT_FDCWD, target->c_str(), W_OK, AT_EACCESS) != 0) return refuse(os_text(last_error()));

  remove_leftovers_of(folder, target->filename().string());
  auto written = exists ? file_io::write_file(*target, content, file_io::IfExists::replace, info.st_mode & 07777,
                                              file_io::Umask::ignored)
                        : file_io::write_file(*target, content, file_io::IfExists::replace);
  if (written) return refuse(os_text(written));
  return {};
}

}  // namespace polish::prompt_file
