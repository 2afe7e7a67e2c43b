#include "store/data_dir_lock.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <thread>

#include "core/errors.h"
#include "core/log.h"

namespace data_dir {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kRetryEvery{10};

// An open file description's lock on the whole file: held by this open file
// alone (a close of another descriptor of the file, anywhere in the process,
// keeps it), released when the process ends however it ends, and turned from
// one kind to the other in one step.
bool set_lock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool held_by_another(int error) { return error == EAGAIN || error == EACCES; }

std::string cannot(std::string_view what, const std::filesystem::path& file, int error) {
  return fmt::format("cannot {} {}: {}", what, file.string(), errors::from_errno(error).message);
}

}  // namespace

Lock Lock::take(const std::filesystem::path& dir, std::chrono::milliseconds wait) {
  const auto file = dir / kLockFile;
  file_io::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return Lock(file_io::UniqueFd(), false, cannot("open", file, errno));
  const auto deadline = Clock::now() + wait;
  while (true) {
    if (set_lock(fd.get(), F_WRLCK)) return Lock(std::move(fd), true, "");
    if (!held_by_another(errno)) return Lock(file_io::UniqueFd(), false, cannot("lock", file, errno));
    if (set_lock(fd.get(), F_RDLCK)) {
      return Lock(std::move(fd), false, "another copy of Tarnwick runs on it (maybe in another desktop session)");
    }
    if (!held_by_another(errno)) return Lock(file_io::UniqueFd(), false, cannot("lock", file, errno));
    // Another copy's start holds it alone while it clears what was left.
    if (Clock::now() >= deadline) {
      return Lock(file_io::UniqueFd(), false,
                  fmt::format("another copy of Tarnwick that is starting held {} alone for more than {:.1f} s",
                              file.string(), std::chrono::duration<double>(wait).count()));
    }
    std::this_thread::sleep_for(kRetryEvery);
  }
}

void Lock::share() {
  if (!alone_) return;
  // Nothing else holds the file, so only the system can refuse (no room
  // for locks): then this copy keeps it alone, and later starts run without.
  if (!set_lock(fd_.get(), F_RDLCK)) {
    logging::line(fmt::format("[setup] The data directory's lock stays this copy's alone: {}",
                              errors::from_errno(errno).message));
  }
  alone_ = false;
  why_not_alone_ = "it shares the data directory from now on";
}

}  // namespace data_dir
