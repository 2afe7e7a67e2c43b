// The self-updater: asks the update manifest whether there is a newer
// version, and downloads, verifies and installs it. The desktop shell keeps
// one, `Updater(configured_settings(), running_installation())`; its updater
// plugin calls `check` and `download_and_install` (on worker threads; both may
// run at once) and answers in the form of page_messages.h, and the process
// plugin restarts through linux/installation.h's `restart_command`.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/file_io.h"
#include "store/http_get.h"
#include "updater/linux/installation.h"
#include "updater/manifest.h"
#include "updater/progress.h"

namespace updater {

struct UpdaterSettings {
  std::string endpoint;         // the manifest's URL
  std::string public_key;       // minisign public key file, base64; empty: nothing can be verified
  std::string current_version;  // this program's version
  // A check never hangs: it fails when its time is up. The manifest, the
  // package and every redirect on the way are https; only a test run
  // (app/plugins/updater_plugin.h) sets `secure`, which also takes plain
  // http to this machine.
  http::StreamLimits check_limits = {.urls = http::UrlPolicy::https_only,
                                     .connect_timeout = std::chrono::seconds(10),
                                     .total_timeout = std::chrono::seconds(30)};
  http::StreamLimits download_limits = {.urls = http::UrlPolicy::https_only,
                                        .connect_timeout = std::chrono::seconds(10),
                                        .total_timeout = std::chrono::hours(1)};
  uint64_t max_manifest_bytes = 1024 * 1024;
  uint64_t max_package_bytes = uint64_t{1} << 30;
};

// As this build is configured: the updater's endpoint and public key of the
// application configuration, and the program's version.
UpdaterSettings configured_settings();

class Updater {
 public:
  // `installation`: where an update goes; none for a copy that is not
  // installed, which checks for updates but installs none.
  Updater(UpdaterSettings settings, std::optional<Installation> installation);

  // The newer version the manifest offers, or none when it is not newer than
  // both this program and the release the installation's `current` leads to.
  // Fails on any network, manifest or signature fault.
  errors::Result<std::optional<Update>> check();

  // Downloads the update of this version that a check found (the one the
  // page offers, whichever check answered last), reporting to `progress`,
  // checks its signature as it arrives, and installs it. One at a time: a
  // second call while one runs fails at once. An install that took effect
  // but that the disk did not confirm fails too, with a text that says so
  // (Release::unconfirmed): the page shows it and does not restart.
  errors::Result<void> download_and_install(std::string_view version, ProgressSink& progress);

 private:
  errors::Result<std::string> fetch_manifest() const;
  // The package, downloaded into an unnamed file beside the releases and
  // checked against its signature on the way.
  errors::Result<file_io::UniqueFd> download(const Update& update, ProgressSink& progress) const;

  const UpdaterSettings settings_;
  const std::optional<Installation> installation_;
  std::mutex mutex_;
  // The updates the latest checks found, the newest last: checks may
  // overlap and answer out of order, and the page offers the one it shows.
  std::deque<Update> found_;
  std::atomic<bool> installing_{false};
};

}  // namespace updater
