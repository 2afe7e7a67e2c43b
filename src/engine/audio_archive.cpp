/*
 * Encodes samples as Opus and stores them in the audio directory under a name made from the time
 * in milliseconds. The encoding is done once, before a free name is searched for, and the caller
 * gets back the bare file name, not the path.
 */
#include "engine/audio_archive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "engine/opus_encode.h"

namespace audio_archive {
namespace {

// Writes the bytes to a file that must not exist yet; errno is kept for the
// caller. A partly written file is removed.
bool write_new_file(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
  // O_EXCL makes the existence check and the creation one step, so an existing recording is never
  // overwritten.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write stored nothing and is repeated; a short one continues from `done`.
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) break;
    done += static_cast<size_t>(written);
  }
  // Saved now because close and unlink may change errno, which save_samples_at reads to tell a
  // taken name from a real failure.
  int error = done == bytes.size() ? 0 : errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(path.c_str());
    errno = error;
    return false;
  }
  return true;
}

}  // namespace

uint64_t epoch_millis(std::chrono::system_clock::time_point time) {
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
  // Times before 1970 become 0 instead of wrapping to a huge unsigned number.
  return millis.count() > 0 ? static_cast<uint64_t>(millis.count()) : 0;
}

errors::Result<std::string> save_samples(std::span<const float> samples) {
  return save_samples_at(samples, std::chrono::system_clock::now());
}

errors::Result<std::string> save_samples_at(std::span<const float> samples,
                                            std::chrono::system_clock::time_point now) {
  auto dir = audio_dir();
  if (!dir) return errors::fail(dir.error());
  auto bytes = opus_encode::encode(opus_encode::to_pcm16(samples), opus_encode::kBitrate);
  if (!bytes) return errors::fail(bytes.error());
  // A taken name moves on by one millisecond: if 1000.opus exists, 1001.opus is tried. Any other
  // error ends the search.
  for (uint64_t millis = epoch_millis(now);; ++millis) {
    std::string name = std::to_string(millis) + ".opus";
    if (write_new_file(*dir / name, *bytes)) return name;
    if (errno != EEXIST) return errors::fail(errors::from_errno(errno));
  }
}

}  // namespace audio_archive
