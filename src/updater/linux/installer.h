// Installing a release package into an installation (linux/installation.h).
//
// A package is a gzip tar whose top holds release.json, which names what it
// is ({"version": "1.0.22", "platform": "linux-x86_64"}), and the release
// itself: bin/tarnwick, share/icons/tarnwick.svg. The steps:
//   1. unpack it into a staging directory of this install's own beside the
//      releases (versions/.staging-XXXXXX; linux/release_archive.h), check
//      what it says of itself and that it holds the program, all synced to
//      disk;
//   2. unless told otherwise, refuse a version older than the one `current`
//      leads to: an update never goes back;
//   3. put it in place as versions/<version>. A release directory is never
//      removed or replaced while it is there: when versions/<version> is
//      there already and holds the very same files, it is kept and the staged
//      copy dropped; when it holds another build of that version, the new
//      one goes beside it as versions/<version>~2 (~3, ...);
//   4. swap `current` to it at once (a new link renamed over the old one);
//      when the swap fails, a release directory this install made goes again;
//   5. after a change of release, remove the others, but never the new one,
//      the one `current` named before, or one that a running program of this
//      user runs from (linux/running_releases.h).
// A failure or an interruption before step 4 leaves `current`, and the
// release it names, as they were; the next install removes what is left
// over (linux/install_files.h: whatever its depth), and no leftover stands in
// its way.
// Nothing is reported installed before the new release's directory entry and
// the swapped link are on disk. One install at a time, across processes too.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app_config/semver.h"
#include "core/errors.h"
#include "updater/linux/installation.h"
#include "updater/linux/release_archive.h"

namespace updater {

// What a package says of itself, and where it was put.
struct Release {
  std::string version;
  std::string platform;
  std::string directory;  // its name under versions/: the version, or "<version>~N" beside another build
};

struct InstallOptions {
  // The version the package must say it is (the update that was offered).
  std::optional<std::string> expected_version = {};
  UnpackLimits limits = {};
  // Whether a version older than the one `current` leads to may become
  // current: only for a user's own install (scripts/install), never an update.
  bool allow_older = false;
  // Runs just before `current` is swapped: tests stop there.
  std::function<void()> before_swap = {};
};

// Installs the package read from the open descriptor (from its start; the
// caller has checked its signature). Answers what was installed.
errors::Result<Release> install_package(const Installation& installation, int package_fd,
                                        const InstallOptions& options = {});

// The version of the release `current` leads to: from the name of its
// directory ("1.0.22", or "1.0.22~2" beside another build). None when
// `current` leads to no release directory.
struct InstalledVersion {
  std::string text;  // "1.0.22"
  app_config::SemanticVersion version;
};
std::optional<InstalledVersion> installed_version(const Installation& installation);

}  // namespace updater
