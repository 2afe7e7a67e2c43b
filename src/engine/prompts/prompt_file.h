// One prompt file on the disk, as the user may have made it: a regular file
// in the prompt folder, or a link there (or a chain of links) to a file kept
// elsewhere. Only regular files are read or written. Whatever else a name
// leads to (a FIFO, a device, a directory) is never opened, and a file of the
// program's own data directory is never written; either is named when it is
// refused.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace polish::prompt_file {

// A path as an error or the log shows it: whole, since the user has to find
// the file, but on one line.
std::string shown(const std::filesystem::path& path);

// The content of the regular file that `file` leads to; none when nothing is
// there or it cannot be read. A name that leads to anything but a regular
// file is logged as such, with where it leads.
std::optional<std::string> read(const std::filesystem::path& file);

// Replaces the content of the regular file that `file`, a name in the prompt
// folder of `data_dir`, leads to (a name with nothing at it gets a new file),
// durably and keeping the file's mode. It is refused where a write through
// truncation would be (no write permission) and where the file is not a
// prompt to replace: not a regular file, or in `data_dir` outside its prompt
// folder. The error names `file` and where its links lead.
//
// Replacing means a new file under the old name: another hard link to the
// old file keeps the old content, whole. A write cut short leaves its
// temporary file beside the file it replaces, which may be outside the
// prompt folder: the next write of that file removes it.
std::expected<void, std::string> replace(const std::filesystem::path& file, std::string_view content,
                                         const std::filesystem::path& data_dir);

}  // namespace polish::prompt_file
