// Whole files read and written in one go, with the system's error codes.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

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

// Everything left to read from an open descriptor, carrying on after interruptions.
std::expected<std::string, std::error_code> read_all(int fd);

enum class IfExists {
  fail,     // put the file only where nothing is: an existing name fails with EEXIST
  replace,  // put the new file in place of what is there
};

enum class Umask {
  applies,  // `mode` before the umask, as for any new file
  ignored,  // `mode` exactly: the mode of a file replaced, kept as it was
};

// Writes `bytes` to `file`, created with `mode`, durably: to a temporary name
// in the same folder, synced, renamed to `file`, and the folder synced. So
// `file` never holds a partial content, even after a power cut, and once this
// returns its content and name are on the disk. On failure no temporary file
// is left.
std::error_code write_file(const std::filesystem::path& file, std::string_view bytes,
                           IfExists if_exists, mode_t mode = 0666, Umask umask = Umask::applies);

// Writes all of `bytes` to an open descriptor, carrying on after interruptions.
std::error_code write_all(int fd, std::string_view bytes);

// A new file beside `file`, under a temporary name of the program's own
// (below), created with `mode` (before the umask), for a write that renames
// it to `file` once it is whole. write_file and the model download use it.
std::error_code create_temp_beside(const std::filesystem::path& file, mode_t mode,
                                   std::filesystem::path& temp, UniqueFd& fd);

// The one rule for the temporary names of the program's own writes (a crash
// or kill before the rename leaves one): "." + the file's name +
// ".tarnwick-tmp-" + eight lower-case letters or digits
// (".notes.txt.tarnwick-tmp-k3v9x0qa"). Answers the file's name that a
// temporary name of ours stands for ("notes.txt"), or none for every other
// name, other programs' ".notes.txt.tmp-20261217" included.
std::optional<std::string_view> temporary_name_target(std::string_view name);

// Removes the regular files of `folder` whose names `chosen` picks, and
// returns their names, sorted. A link or a folder is never removed, and no
// link is followed: neither one in the folder nor the folder itself, when it
// is a link (to a folder that may be another program's). Whatever cannot be
// read or removed stays; a missing folder gives nothing.
std::vector<std::string> remove_files(const std::filesystem::path& folder,
                                      const std::function<bool(std::string_view name)>& chosen);

// The names of the regular files of `folder` that `chosen` picks, sorted,
// with the same care: no link is followed, a missing folder gives nothing.
std::vector<std::string> list_files(const std::filesystem::path& folder,
                                    const std::function<bool(std::string_view name)>& chosen);

// The path that `file` leads to once the links at its last name are followed,
// as opening it would (a relative link counts from its own folder); `file`
// itself when no link is there. A link that leads nowhere gives the path it
// names. Fails as the system does (ELOOP after 40 links).
std::expected<std::filesystem::path, std::error_code> follow_links(const std::filesystem::path& file);

}  // namespace file_io
