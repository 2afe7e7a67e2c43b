// Unpacking a release package (a gzip tar) in this process, zlib inflating
// and libarchive reading the tar: no tar or gzip program, nothing of the
// caller's environment, and nothing the package says about owners, links,
// devices or special bits. The gzip stream must be whole, up to its checksum,
// and nothing but zeros may follow it.
//
// Only regular files and directories are unpacked, each written under the
// target directory through descriptors that never follow a link; a package
// holding anything else (a symbolic or hard link, a device, a FIFO, a
// socket), an absolute name, a name that climbs out with "..", a name deeper
// than a release ever is, or the same name twice is refused. Directories get mode 0755; files 0755 when the
// package marks them executable for anyone, else 0644. Every file and
// directory written is synced to disk before the unpack reports success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "core/errors.h"

namespace updater {

struct UnpackLimits {
  uint64_t max_bytes = uint64_t{4} << 30;  // all files together
  size_t max_entries = 10'000;
  // Steps of one entry's name: a release is three deep (share/icons/tarnwick.svg).
  size_t max_depth = 16;
};

// Unpacks the package read from `package_fd` (from its start) into the empty
// directory open as `target_dir`, which lies on the disk of `folder`. The
// error says why: "the package could not be unpacked (...)" for what is not a
// readable gzip tar, "the package holds ..." for what it may not hold, and
// "no space left on the disk of <folder> while unpacking <name>" (or its disk
// quota used up) for a full disk. Entry names in it are excerpts
// (unicode::excerpt).
errors::Result<void> unpack_release(int package_fd, int target_dir, const std::filesystem::path& folder,
                                    const UnpackLimits& limits = {});

}  // namespace updater
