// Which running copy of the program may take what it finds in the data
// directory for the leftovers of an interrupted run. One home can be shared
// by copies in several desktop sessions (each session's bus has its own
// one-copy name), so the data directory keeps a lock of its own, the file
// `tarnwick.lock` in it: every copy holds it, shared, for the life of its
// process, and a start that can hold it alone knows that no other copy is
// writing there. Only such a start may remove files that no row or write of
// its own accounts for: another copy's recording or file in the making looks
// just like one that a crash left.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/file_io.h"

namespace data_dir {

inline constexpr std::string_view kLockFile = "tarnwick.lock";

// How long a start waits for another start that holds the lock alone while
// it removes what an interrupted run left (a matter of milliseconds).
inline constexpr std::chrono::milliseconds kWaitForAStartAlone{2000};

class Lock {
 public:
  // Takes the lock of `dir`: alone when no other copy holds it, else shared
  // with the copies that run. Never fails: a lock that cannot be taken (no
  // file, a file system without locks, a start that keeps it alone past
  // `wait`) leaves this copy without it, and not alone.
  static Lock take(const std::filesystem::path& dir, std::chrono::milliseconds wait = kWaitForAStartAlone);

  // Whether this copy holds the data directory alone, so that nothing in it
  // can be another copy's file in the making.
  bool alone() const { return alone_; }
  // Why this copy is not alone, for the log ("another copy of the program
  // runs on it"); empty when it is.
  const std::string& why_not_alone() const { return why_not_alone_; }

  // From alone to shared, at once and without letting go: copies may now
  // start beside this one. Nothing that takes the lock alone may run after.
  void share();

 private:
  Lock(file_io::UniqueFd fd, bool alone, std::string why_not_alone)
      : fd_(std::move(fd)), alone_(alone), why_not_alone_(std::move(why_not_alone)) {}

  file_io::UniqueFd fd_;
  bool alone_;
  std::string why_not_alone_;
};

}  // namespace data_dir
