/*
 * Finds updates, downloads them and hands them to the installer. A check fetches the manifest,
 * weighs its offer against the newest version here and remembers a found update under the mutex.
 * An install names a version, and only one that a check has remembered can be installed, so a
 * check must come first. The package is streamed to an unnamed file and hashed on the way, and its
 * descriptor is passed on only once the signature holds. An atomic flag admits one install at a
 * time, while checks may still run beside it.
 */
#include "updater/updater.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app_config/configuration.h"
#include "core/log.h"
#include "updater/linux/installer.h"
#include "updater/minisign.h"

namespace updater {
namespace {

std::unexpected<errors::AppError> check_failed(const errors::AppError& error) {
  return errors::fail(fmt::format("Update check failed: {}", error.message));
}

// Anything outside 200 to 299 is an error, so a redirect status that arrives here fails as well.
errors::Result<void> require_success(const http::ResponseHead& head) {
  if (head.status >= 200 && head.status <= 299) return {};
  return errors::fail(fmt::format("HTTP {} {}", head.status, http::reason_phrase(head.status)));
}

// Clears the install flag however the install ends.
struct InstallTurn {
  std::atomic<bool>& installing;
  ~InstallTurn() { installing = false; }
};

// How many of the updates that checks found are kept for an install.
constexpr size_t kUpdatesKept = 8;

}  // namespace

UpdaterSettings configured_settings() {
  auto config = app_config::configuration();
  const auto& plugin = config.plugins.at("updater");
  UpdaterSettings settings;
  // Only the first endpoint is used. A missing member or one of another type throws here instead
  // of leaving a default.
  settings.endpoint = plugin.at("endpoints").at(0).get<std::string>();
  settings.public_key = plugin.at("pubkey").get<std::string>();
  settings.current_version = config.version;
  return settings;
}

Updater::Updater(UpdaterSettings settings, std::optional<Installation> installation)
    : settings_(std::move(settings)), installation_(std::move(installation)) {}

errors::Result<std::string> Updater::fetch_manifest() const {
  std::string body;
  auto on_head = [&](const http::ResponseHead& head) -> errors::Result<void> {
    if (auto ok = require_success(head); !ok) return ok;
    // An early refusal by the announced length, which may be absent; the count in on_chunk holds
    // the limit in any case.
    if (head.content_length && *head.content_length > settings_.max_manifest_bytes) {
      return errors::fail("the manifest is too large");
    }
    return {};
  };
  auto on_chunk = [&](std::string_view chunk) -> errors::Result<void> {
    // Tested before appending, so body never grows beyond the limit.
    if (body.size() + chunk.size() > settings_.max_manifest_bytes) {
      return errors::fail("the manifest is too large");
    }
    body.append(chunk);
    return {};
  };
  if (auto fetched = http::stream_get(settings_.endpoint, settings_.check_limits, on_head, on_chunk);
      !fetched) {
    return std::unexpected(fetched.error());
  }
  return body;
}

errors::Result<std::optional<Update>> Updater::check() {
  // Told apart from a malformed key, so that a build without one gets its own message.
  if (settings_.public_key.empty()) {
    return check_failed(errors::AppError("this build has no update key, so it can verify no update"));
  }
  auto key = minisign::parse_public_key(settings_.public_key);
  if (!key) return check_failed(key.error());
  auto current = app_config::parse_semver(settings_.current_version);
  if (!current) return check_failed(errors::AppError(current.error()));
  // A newer release may be installed already (by scripts/install, or by
  // another copy): an offer must be newer than that one too.
  // And when `current` leads to no release, what starts is not known: no
  // offer can be weighed against it.
  app_config::SemanticVersion newest_here = *current;
  // Say the program is 1.0.20 and 1.0.22 is installed: newest_here becomes 1.0.22, and a manifest
  // offering 1.0.21 yields no update. An empty result leaves the program's own version in place.
  if (installation_) {
    auto installed = installed_version(*installation_);
    if (!installed) {
      logging::line(fmt::format("[updater] no update is offered: {}", installed.error().message));
      return check_failed(installed.error());
    }
    if (*installed && app_config::compare_versions((*installed)->version, newest_here) > 0) {
      newest_here = (*installed)->version;
    }
  }
  auto manifest = fetch_manifest();
  if (!manifest) return check_failed(manifest.error());
  // The comparison uses newest_here, but the text reported as current stays the running program's
  // version.
  ManifestReader reader{newest_here, settings_.current_version, *key, settings_.download_limits.urls};
  auto update = reader.read(*manifest);
  if (!update) return check_failed(update.error());
  if (*update) {
    // Taken only now, so the lock is not held during the network request.
    std::lock_guard lock(mutex_);
    // A repeated check replaces the entry of the same version, so a changed URL or signature takes
    // effect. Each version is held once, and a ninth pushes out the one found longest ago.
    std::erase_if(found_, [&](const Update& found) { return found.version == (*update)->version; });
    found_.push_back(**update);
    if (found_.size() > kUpdatesKept) found_.pop_front();
  }
  return update;
}

errors::Result<file_io::UniqueFd> Updater::download(const Update& update, ProgressSink& progress) const {
  auto key = minisign::parse_public_key(settings_.public_key);
  if (!key) return errors::fail(key.error());
  auto signature = minisign::parse_signature(update.signature);
  if (!signature) return errors::fail(signature.error());
  // Checks key id and trusted comment before a file is created or a request sent, so a signature
  // by another key costs no download.
  auto verifier = minisign::Verifier::start(*key, *signature);
  if (!verifier) return errors::fail(fmt::format("Update refused: {}", verifier.error().message));

  // Unnamed from the start: an interrupted download leaves nothing behind.
  std::string pattern = (installation_->root() / ".download-XXXXXX").string();
  // Needs an installation, which download_and_install has checked. mkostemp writes the chosen name
  // into pattern, and the unlink below needs that name.
  file_io::UniqueFd file(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!file) return errors::fail(fmt::format("Download failed: {}", errors::from_errno(errno).message));
  ::unlink(pattern.c_str());

  std::optional<uint64_t> announced;
  uint64_t received = 0;
  const uint64_t limit = settings_.max_package_bytes;
  auto on_head = [&](const http::ResponseHead& head) -> errors::Result<void> {
    if (auto ok = require_success(head); !ok) return ok;
    announced = head.content_length;
    if (announced && *announced > limit) return errors::fail("the package is too large");
    progress.started(announced);
    return {};
  };
  auto on_chunk = [&](std::string_view chunk) -> errors::Result<void> {
    // Counted before writing: with a limit of 100 and 90 received, a chunk of 20 makes 110 and is
    // refused without reaching the file.
    received += chunk.size();
    if (received > limit) return errors::fail("the package is too large");
    if (auto error = file_io::write_all(file.get(), chunk)) return errors::fail(errors::from_os(error));
    // Every chunk written must also be hashed, in the same order, or finish would judge other
    // bytes than the file holds.
    verifier->update(chunk);
    progress.chunk(chunk.size());
    return {};
  };
  auto fetched = http::stream_get(update.url, settings_.download_limits, on_head, on_chunk);
  // Looks only at a fetch that succeeded, so an earlier error keeps its own message. With 1000
  // bytes announced and 600 received, it reports "received 600 of 1000 bytes". Without an
  // announced length, the signature alone decides.
  if (fetched && announced && received != *announced) {
    fetched = errors::fail(fmt::format("received {} of {} bytes", received, *announced));
  }
  if (!fetched) return errors::fail(fmt::format("Download failed: {}", fetched.error().message));
  // Means received, not accepted: the signature check follows and can still refuse the package.
  progress.finished();
  if (auto verified = verifier->finish(); !verified) {
    return errors::fail(fmt::format("Update refused: {}", verified.error().message));
  }
  return file;
}

errors::Result<void> Updater::download_and_install(std::string_view version, ProgressSink& progress) {
  // The exchange sets the flag and reads its old value in one step, so of two simultaneous calls
  // only one goes on. The refused call must return before InstallTurn exists, or its destructor
  // would clear the flag of the running install.
  if (installing_.exchange(true)) return errors::fail("An update is already being installed");
  InstallTurn turn{installing_};
  if (!installation_) return errors::fail("Cannot install updates: this copy runs from its source tree");
  std::optional<Update> update;
  {
    std::lock_guard lock(mutex_);
    auto found = std::ranges::find(found_, version, &Update::version);
    // Copied under the lock, because a later check may replace or drop the entry while the
    // download runs.
    if (found != found_.end()) update = *found;
  }
  if (!update) return errors::fail("No update to install: check for updates first");

  // Verified whole before a single byte is unpacked.
  auto package = download(*update, progress);
  if (!package) return std::unexpected(package.error());
  // The offered version goes along because the manifest that named it is unsigned, and a valid
  // signature alone does not tell which version the package is.
  auto installed = install_package(*installation_, package->get(), {.expected_version = update->version});
  if (!installed) return std::unexpected(installed.error());
  // In effect, but not confirmed on disk: said as it is. The page shows the
  // text and does not restart.
  if (installed->unconfirmed) {
    logging::line(fmt::format("[updater] {}", *installed->unconfirmed));
    return errors::fail(*installed->unconfirmed);
  }
  return {};
}

}  // namespace updater
