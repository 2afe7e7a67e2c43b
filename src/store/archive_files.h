// The audio archive's file operations: the directory of archived recordings
// and reading and removing one of them by name. They live with the store so
// the history can use them; saving a recording needs the encoder and lives
// with the engine (engine/opus/audio_archive.h, which offers the whole module).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace audio_archive {

inline constexpr std::string_view kNoHomeDirectory = "no home directory";
// The archive's folder in the data directory.
inline constexpr std::string_view kAudioDirName = "audio";

// Archive names are bare file names: not empty, not "." or "..", and without
// "/" or NUL. Nothing else is ever joined to the archive directory.
bool is_bare_file_name(std::string_view name);
// The same rule as a result, with the refusal's text.
errors::Result<void> check_bare_file_name(std::string_view name);

// Whether `name` is one the archive gives its recordings: the milliseconds
// since the epoch in decimal digits, then ".opus" ("1741529159123.opus").
bool is_recording_name(std::string_view name);

// `.tarnwick/audio` in the home directory, created (mode 0700) when missing.
errors::Result<std::filesystem::path> audio_dir();

// The path of an archived recording; refuses a name that is not bare before
// touching anything, then makes sure the directory exists.
errors::Result<std::filesystem::path> archive_path(std::string_view name);

// The whole file.
errors::Result<std::vector<uint8_t>> read_audio(std::string_view name);

// Removes the file: true when it did, false when there was none (which
// counts as removed too).
errors::Result<bool> delete_audio(std::string_view name);

}  // namespace audio_archive
