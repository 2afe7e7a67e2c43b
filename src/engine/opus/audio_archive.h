// The audio archive: one Ogg Opus file per kept dictation, in `.tarnwick/audio`,
// named "<milliseconds since the epoch>.opus". Reading and removing files are
// store operations (the history needs them); saving encodes and lives here.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "core/errors.h"
#include "store/archive_files.h"

namespace audio_archive {

// Milliseconds since the Unix epoch, truncated; a clock before 1970 counts as 0.
uint64_t epoch_millis(std::chrono::system_clock::time_point time);

// Encodes 16 kHz mono samples at 16 kb/s and writes them as a new file,
// durably (file_io::write_file). Returns the file's name, not its path. Never
// replaces an archived file: a name already taken (two saves in one
// millisecond) moves on to the next millisecond's name. A folder that cannot
// be made or written fails with its path and the reason
// ("/home/ana/.tarnwick/audio: Not a directory (os error 20)").
errors::Result<std::string> save_samples(std::span<const float> samples);
errors::Result<std::string> save_samples_at(std::span<const float> samples,
                                            std::chrono::system_clock::time_point now);

// The same with the file already encoded (opus_encode at 16 kb/s), as the
// dictation has it from its recording: the same name and the same bytes.
errors::Result<std::string> save_opus_file(std::span<const uint8_t> file);
errors::Result<std::string> save_opus_file_at(std::span<const uint8_t> file,
                                              std::chrono::system_clock::time_point now);

}  // namespace audio_archive
