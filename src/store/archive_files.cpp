/*
 * Turns the bare name of an archived recording into a path under the audio directory, then reads
 * or unlinks the file there. Both operations go through archive_path, which checks the name first
 * and creates the directory second, so a refused name leaves the disk untouched. With a good name
 * even a read or a delete creates a missing directory before it finds no file.
 */
#include "store/archive_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/file_io.h"
#include "core/paths.h"
#include "core/unicode_text.h"

namespace audio_archive {

bool is_bare_file_name(std::string_view name) {
  // The explicit length 2 keeps the NUL in the set of refused characters; built from the literal
  // alone, the view would end before it and hold just the slash.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

errors::Result<void> check_bare_file_name(std::string_view name) {
  if (is_bare_file_name(name)) return {};
  return errors::fail("Invalid audio file name: " + errors::debug_quoted(unicode::excerpt(name)));
}

bool is_recording_name(std::string_view name) {
  constexpr std::string_view kExtension = ".opus";
  // A name of just ".opus" is refused here: with the suffix cut off nothing would be left, and
  // all_of answers true for an empty range.
  if (name.size() <= kExtension.size() || !name.ends_with(kExtension)) return false;
  name.remove_suffix(kExtension.size());
  return std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; });
}

errors::Result<std::filesystem::path> audio_dir() {
  auto data_dir = paths::data_dir();
  if (!data_dir) return errors::fail(std::string(kNoHomeDirectory));
  auto dir = *data_dir / kAudioDirName;
  if (auto ec = paths::create_private_dirs(dir)) return errors::fail(errors::from_os(ec));
  return dir;
}

errors::Result<std::filesystem::path> archive_path(std::string_view name) {
  if (auto bare = check_bare_file_name(name); !bare) return errors::fail(bare.error());
  auto dir = audio_dir();
  if (!dir) return errors::fail(dir.error());
  return *dir / name;
}

errors::Result<std::vector<uint8_t>> read_audio(std::string_view name) {
  auto path = archive_path(name);
  if (!path) return errors::fail(path.error());
  auto bytes = file_io::read_file(*path);
  if (!bytes) return errors::fail(errors::from_os(bytes.error()));
  return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

errors::Result<bool> delete_audio(std::string_view name) {
  auto path = archive_path(name);
  if (!path) return errors::fail(path.error());
  // unlink, not remove: an entry naming a directory must not delete it.
  if (::unlink(path->c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return errors::fail(errors::from_errno(errno));
}

}  // namespace audio_archive
