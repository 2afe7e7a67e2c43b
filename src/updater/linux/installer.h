// Installing a release package into an installation (linux/installation.h).
//
// A package is a gzip tar whose top holds release.json, which names what it
// is ({"version": "1.0.22", "platform": "linux-x86_64"}), and the release
// itself: bin/tarnwick, share/icons/tarnwick.svg. The steps:
//   1. unpack it into a staging directory beside the releases, check what it
//      says of itself and that it holds the program, and write it to disk;
//   2. move it to versions/<version>;
//   3. swap `current` to it at once (a new link renamed over the old one);
//   4. after a change of version, remove older releases, keeping the one
//      `current` named before.
// A failure or an interruption before step 3 leaves `current`, and the
// release it names, as they were; the next install clears what is left over.
// One install at a time, across processes too.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "updater/linux/installation.h"

namespace updater {

// What a package says of itself.
struct Release {
  std::string version;
  std::string platform;
};

struct InstallOptions {
  // The version the package must say it is (the update that was offered).
  std::optional<std::string> expected_version = {};
  // Release directories never removed in step 4 (the running one).
  std::vector<std::string> keep = {};
  // Runs just before `current` is swapped: tests stop there.
  std::function<void()> before_swap = {};
};

// Installs the package read from the open descriptor (from its start; the
// caller has checked its signature). Answers what was installed.
errors::Result<Release> install_package(const Installation& installation, int package_fd,
                                        const InstallOptions& options = {});

}  // namespace updater
