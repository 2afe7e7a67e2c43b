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
//      leads to: an update never goes back. `current` is read as the system
//      follows it when the launcher starts (a link in any form: relative or
//      absolute, "versions/1.0.22/", "versions/1.0.22/.", through other
//      links); when it leads to no release directory in versions/ (nowhere,
//      outside it, not to a release), that is named, and an update is
//      refused: only the user's own install (scripts/install) replaces it;
//   3. put it in place as versions/<version>. A release directory is never
//      removed or replaced while it is there: when versions/<version> is
//      there already and holds the very same files, it is kept and the staged
//      copy dropped; when it holds another build of that version, the new
//      one goes beside it as versions/<version>~2 (~3, ...);
//   4. swap `current` to it at once (a new link, made at .current-new after
//      whatever was left at that name is removed, renamed over the old one);
//      when the swap fails, a release directory this install made goes again;
//   5. after a change of release, remove the others, but never the new one,
//      the one `current` led to before, or one that a running program of this
//      user runs from (linux/running_releases.h); when what `current` led to
//      before was no release, none is removed.
// A failure or an interruption before step 4 leaves `current`, and the
// release it names, as they were; the next install removes what is left
// over at the installer's own names, whatever it is (a file, a link, a
// directory tree of any depth: linux/install_files.h), and no leftover stands
// in its way.
// Nothing is reported installed before the new release's directory entry and
// the link are in place; when the disk does not confirm the swapped link, the
// install has still taken effect, and says so (Release::unconfirmed). One
// install at a time, across processes too.
#pragma once

#include <unistd.h>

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
  // Set when the new release is current and starts from now on, but the disk
  // did not confirm the swapped link: that, for the user, as a sentence. The
  // install then removes no other release.
  std::optional<std::string> unconfirmed = {};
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
  // Writes the swapped link to disk (fsync of its folder); tests make the disk fail here.
  std::function<int(int folder)> sync_swap = ::fsync;
};

// Installs the package read from the open descriptor (from its start; the
// caller has checked its signature). Answers what was installed.
errors::Result<Release> install_package(const Installation& installation, int package_fd,
                                        const InstallOptions& options = {});

// The release `current` leads to, as the system follows the link, and its
// version, from the name of its directory ("1.0.22", or "1.0.22~2" beside
// another build). None when there is no `current`; an error that names what
// it leads to when that is no release directory in versions/.
struct InstalledVersion {
  std::string text;  // "1.0.22"
  app_config::SemanticVersion version;
  std::string directory;  // its name under versions/: "1.0.22~2"
};
errors::Result<std::optional<InstalledVersion>> installed_version(const Installation& installation);

}  // namespace updater
