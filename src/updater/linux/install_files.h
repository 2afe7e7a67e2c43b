// The installer's own names on disk: files and links it writes, and trees it
// removes, each by a name inside a folder open as a descriptor. None of this
// ever follows a link at such a name: a link found there is replaced or
// removed itself, and what it points at stays untouched. What is written is
// on disk, and so is its name in the folder, when the call returns.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/file_io.h"

namespace updater {

// The folder at `path` (links on the way followed: the user's folders may be
// links), created where missing. Fails with the system's error.
std::error_code open_folder(const std::filesystem::path& path, file_io::UniqueFd& folder);

// Writes `contents` under `temp_name` in `folder` (whatever is at that name
// removed first, then created with O_EXCL | O_NOFOLLOW, its mode set on the
// open file), syncs it and renames it over `name` in one step, then syncs
// the folder.
std::error_code replace_file_at(int folder, const std::string& name, const std::string& temp_name,
                                std::string_view contents, mode_t mode);

// The same for a symbolic link to `target`.
std::error_code replace_link_at(int folder, const std::string& name, const std::string& temp_name,
                                const std::filesystem::path& target);

// Removes `name` in `folder`: a file or a link itself, or a directory with all
// it holds. Holds at most three descriptors however deep the tree is, takes
// time and memory in proportion to its size, and stops with an error rather
// than leave the tree (a directory moved out of it while it runs). Nothing at
// `name` is no error.
std::error_code remove_tree_at(int folder, const std::string& name);

}  // namespace updater
