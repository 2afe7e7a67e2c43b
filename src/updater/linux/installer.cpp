#include "updater/linux/installer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "app_config/semver.h"
#include "core/file_io.h"
#include "core/log.h"
#include "updater/manifest.h"

extern char** environ;

namespace updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReleaseFile = "release.json";
// Beside the releases and the link, only while an install runs (or after one
// was interrupted); both are cleared when the next install starts.
constexpr std::string_view kStagingDir = ".staging";
constexpr std::string_view kNewLink = ".current-new";
constexpr std::string_view kLockFile = ".install-lock";

std::unexpected<errors::AppError> install_failed(std::string_view reason) {
  return errors::fail(fmt::format("Install failed: {}", reason));
}

std::unexpected<errors::AppError> install_failed(std::string_view step, std::error_code error) {
  return install_failed(fmt::format("{}: {}", step, errors::from_os(error).message));
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// Held for the whole install; the lock goes with the process, however it ends.
errors::Result<file_io::UniqueFd> lock_installation(const fs::path& root) {
  file_io::UniqueFd lock(::open((root / kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock) return install_failed("cannot open the install lock", last_error());
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return errors::fail("Another install of Tarnwick is running");
    return install_failed("cannot take the install lock", last_error());
  }
  return lock;
}

// tar reads the package from its descriptor; what it says on error is kept.
errors::Result<void> unpack(int package_fd, const fs::path& into) {
  if (::lseek(package_fd, 0, SEEK_SET) != 0) return install_failed("cannot read the package", last_error());
  int messages[2];
  if (::pipe2(messages, O_CLOEXEC) != 0) return install_failed("cannot run tar", last_error());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, package_fd, STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, messages[1], STDERR_FILENO);
  std::string directory = "--directory=" + into.string();
  std::string arguments[] = {"tar", "--extract", "--gzip", "--file=-", directory, "--no-same-owner"};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, "tar", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(messages[1]);
  file_io::UniqueFd reader(messages[0]);
  if (spawned != 0) return install_failed("cannot run tar", {spawned, std::generic_category()});

  std::string said;
  char buffer[4096];
  while (true) {
    ssize_t got = ::read(reader.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (said.size() < 4096) said.append(buffer, static_cast<size_t>(got));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  // What tar and gzip said, on one line.
  std::string reason;
  for (size_t start = 0; start < said.size();) {
    size_t end = std::min(said.find('\n', start), said.size());
    if (end > start) reason += (reason.empty() ? "" : "; ") + said.substr(start, end - start);
    start = end + 1;
  }
  return install_failed(
      fmt::format("the package could not be unpacked ({})", reason.empty() ? "tar failed" : reason));
}

// What the unpacked package says of itself, checked against what it must be.
errors::Result<Release> read_release(const fs::path& dir, const InstallOptions& options) {
  auto text = file_io::read_file(dir / kReleaseFile);
  if (!text) return install_failed("the package has no release.json", text.error());
  auto json = nlohmann::json::parse(*text, nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("version") ||
      !json["version"].is_string() || !json.contains("platform") || !json["platform"].is_string()) {
    return install_failed("the package's release.json does not name its version and platform");
  }
  Release release{json["version"].get<std::string>(), json["platform"].get<std::string>()};
  // A version is also the name of its directory: a semantic version has no "/" and is never "..".
  if (auto version = app_config::parse_semver(release.version); !version) {
    return install_failed(version.error());
  }
  if (release.platform != kPlatform) {
    return install_failed(fmt::format("the package is for {}, not {}", release.platform, kPlatform));
  }
  if (options.expected_version && release.version != *options.expected_version) {
    return install_failed(fmt::format("the package holds version {}, not the {} that was offered",
                                      release.version, *options.expected_version));
  }
  struct stat program{};
  if (::lstat(Installation::program_in(dir).c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
      (program.st_mode & S_IXUSR) == 0) {
    return install_failed("the package holds no bin/tarnwick program");
  }
  return release;
}

// Moves the staged release to its place; a directory of the same version
// already there (installed before, never the running one) is swapped out at
// once and removed.
errors::Result<void> place_release(const fs::path& staging, const fs::path& target) {
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EEXIST) return install_failed("cannot move the release into place", last_error());
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    return install_failed("cannot replace the release of the same version", last_error());
  }
  std::error_code ignored;
  fs::remove_all(staging, ignored);
  return {};
}

// The release directory that `current` names, or none.
std::optional<std::string> current_release_dir(const Installation& installation) {
  std::error_code error;
  auto target = fs::read_symlink(installation.current_link(), error);
  if (error) return std::nullopt;
  return target.filename().string();
}

void remove_old_releases(const Installation& installation, const std::vector<std::string>& keep) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(installation.versions_dir(), error)) {
    std::string name = entry.path().filename().string();
    if (std::ranges::find(keep, name) != keep.end()) continue;
    std::error_code removal;
    fs::remove_all(entry.path(), removal);
    if (removal) {
      logging::line(fmt::format("[updater] could not remove the old release {}: {}", name, removal.message()));
    }
  }
}

}  // namespace

errors::Result<Release> install_package(const Installation& installation, int package_fd,
                                        const InstallOptions& options) {
  const fs::path root = installation.root();
  std::error_code error;
  fs::create_directories(installation.versions_dir(), error);
  if (error) return install_failed("cannot create the install directory", error);
  auto lock = lock_installation(root);
  if (!lock) return std::unexpected(lock.error());
  file_io::UniqueFd root_dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_dir) return install_failed("cannot open the install directory", last_error());

  // 1. Unpack, check, and write to disk.
  const fs::path staging = installation.versions_dir() / kStagingDir;
  fs::remove_all(staging, error);
  if (!error) fs::create_directory(staging, error);
  if (error) return install_failed("cannot create the staging directory", error);
  auto unpacked = unpack(package_fd, staging);
  auto release = unpacked ? read_release(staging, options) : std::unexpected(unpacked.error());
  if (!release) {
    fs::remove_all(staging, error);
    return release;
  }
  ::syncfs(root_dir.get());

  // 2. Into place.
  const fs::path target = installation.version_dir(release->version);
  if (auto placed = place_release(staging, target); !placed) {
    fs::remove_all(staging, error);
    return std::unexpected(placed.error());
  }
  auto previous = current_release_dir(installation);
  if (options.before_swap) options.before_swap();

  // 3. The swap: a new link renamed over the old one, in one step.
  const fs::path new_link = root / kNewLink;
  fs::remove(new_link, error);
  fs::create_directory_symlink(fs::path("versions") / release->version, new_link, error);
  if (!error) fs::rename(new_link, installation.current_link(), error);
  if (error) {
    fs::remove(new_link, error);
    return install_failed("cannot switch to the new release", error);
  }
  ::fsync(root_dir.get());

  // 4. Tidy up after a change of version: the new release, the one before it
  // and the running one stay.
  if (previous != release->version) {
    std::vector<std::string> keep = options.keep;
    keep.push_back(release->version);
    if (previous) keep.push_back(*previous);
    remove_old_releases(installation, keep);
  }
  return release;
}

}  // namespace updater
