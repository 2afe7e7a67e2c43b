/*
 * Puts a recording into the archive folder as a new file and answers with the file's name. Raw
 * samples are converted to 16-bit, encoded, and then take the same path as audio that arrives
 * already encoded. Failures of the folder or the write get the folder's path put in front, while
 * encoding errors pass through as they are.
 */
#include "engine/opus/audio_archive.h"

#include "core/file_io.h"
#include "core/paths.h"
#include "engine/opus/opus_encode.h"

namespace audio_archive {
namespace {

// A recording that cannot be kept says where it was to go: the archive
// folder, then the reason ("no home directory" names no place).
errors::AppError where(const errors::AppError& reason) {
  auto data_dir = paths::data_dir();
  if (!data_dir) return reason;
  return errors::AppError((*data_dir / kAudioDirName).string() + ": " + reason.display());
}

errors::Result<std::filesystem::path> archive_folder() {
  auto dir = audio_dir();
  if (!dir) return errors::fail(where(dir.error()));
  return dir;
}

}  // namespace

uint64_t epoch_millis(std::chrono::system_clock::time_point time) {
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
  // A time before the epoch has a negative count, which the cast to unsigned would turn into a
  // huge number.
  return millis.count() > 0 ? static_cast<uint64_t>(millis.count()) : 0;
}

errors::Result<std::string> save_samples(std::span<const float> samples) {
  return save_samples_at(samples, std::chrono::system_clock::now());
}

errors::Result<std::string> save_samples_at(std::span<const float> samples,
                                            std::chrono::system_clock::time_point now) {
  // The directory first: without one, nothing is encoded.
  if (auto dir = archive_folder(); !dir) return errors::fail(dir.error());
  auto bytes = opus_encode::encode(opus_encode::to_pcm16(samples), opus_encode::kBitrate);
  if (!bytes) return errors::fail(bytes.error());
  return save_opus_file_at(*bytes, now);
}

errors::Result<std::string> save_opus_file(std::span<const uint8_t> file) {
  return save_opus_file_at(file, std::chrono::system_clock::now());
}

errors::Result<std::string> save_opus_file_at(std::span<const uint8_t> file,
                                              std::chrono::system_clock::time_point now) {
  auto dir = archive_folder();
  if (!dir) return errors::fail(dir.error());
  // The write itself reports a taken name, so there is no separate check before it: if 1000.opus
  // exists, the next try is 1001.opus. Any other error ends the loop, since a new name would not
  // cure it.
  for (uint64_t millis = epoch_millis(now);; ++millis) {
    std::string name = std::to_string(millis) + ".opus";
    auto error = file_io::write_file(*dir / name, {reinterpret_cast<const char*>(file.data()), file.size()},
                                     file_io::IfExists::fail);
    if (!error) return name;
    if (error != std::errc::file_exists) return errors::fail(where(errors::from_os(error)));
  }
}

}  // namespace audio_archive
