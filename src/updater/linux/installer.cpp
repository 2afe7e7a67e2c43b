#include "updater/linux/installer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "app_config/semver.h"
#include "core/file_io.h"
#include "core/json_text.h"
#include "core/log.h"
#include "updater/linux/running_releases.h"
#include "updater/manifest.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReleaseFile = "release.json";
constexpr uintmax_t kMaxReleaseFileBytes = 64 * 1024;
// Beside the releases and the link, only while an install runs (or after one
// was interrupted); both are cleared when the next install starts.
constexpr std::string_view kStagingDir = ".staging";
constexpr std::string_view kNewLink = ".current-new";
constexpr std::string_view kLockFile = ".install-lock";
// How many builds of one version may stand side by side.
constexpr int kMaxBuildsOfAVersion = 1000;

std::unexpected<errors::AppError> install_failed(std::string_view reason) {
  return errors::fail(fmt::format("Install failed: {}", reason));
}

std::unexpected<errors::AppError> install_failed(std::string_view step, std::error_code error) {
  return install_failed(fmt::format("{}: {}", step, errors::from_os(error).message));
}

std::error_code last_error() { return {errno, std::generic_category()}; }

file_io::UniqueFd open_directory(const fs::path& path) {
  return file_io::UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Held for the whole install; the lock goes with the process, however it ends.
errors::Result<file_io::UniqueFd> lock_installation(const fs::path& root) {
  file_io::UniqueFd lock(::open((root / kLockFile).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!lock) return install_failed("cannot open the install lock", last_error());
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return errors::fail("Another install of Tarnwick is running");
    return install_failed("cannot take the install lock", last_error());
  }
  return lock;
}

// What the unpacked package says of itself, checked against what it must be.
errors::Result<Release> read_release(const fs::path& dir, const InstallOptions& options) {
  std::error_code error;
  auto size = fs::file_size(dir / kReleaseFile, error);
  if (error) return install_failed("the package has no release.json", error);
  if (size > kMaxReleaseFileBytes) return install_failed("the package's release.json is too large");
  auto text = file_io::read_file(dir / kReleaseFile);
  if (!text) return install_failed("the package has no release.json", text.error());
  auto json = json_text::parse_outside(*text);
  if (json.is_discarded() || !json.is_object() || !json.contains("version") ||
      !json["version"].is_string() || !json.contains("platform") || !json["platform"].is_string()) {
    return install_failed("the package's release.json does not name its version and platform");
  }
  Release release{json["version"].get<std::string>(), json["platform"].get<std::string>(), {}};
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
  struct stat bin{};
  struct stat program{};
  if (::lstat((dir / "bin").c_str(), &bin) != 0 || !S_ISDIR(bin.st_mode) ||
      ::lstat(Installation::program_in(dir).c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
      (program.st_mode & S_IXUSR) == 0) {
    return install_failed("the package holds no bin/tarnwick program");
  }
  return release;
}

// A release tree's entries by relative path: kind, permissions and size.
struct TreeEntry {
  fs::file_type type;
  fs::perms permissions;
  uintmax_t size;
  bool operator==(const TreeEntry&) const = default;
};

std::optional<std::map<std::string, TreeEntry>> list_tree(const fs::path& root) {
  std::map<std::string, TreeEntry> entries;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
    auto status = it->symlink_status(error);
    if (error) return std::nullopt;
    uintmax_t size = status.type() == fs::file_type::regular ? it->file_size(error) : 0;
    if (error) return std::nullopt;
    entries[it->path().lexically_relative(root).string()] = {status.type(), status.permissions(), size};
  }
  if (error) return std::nullopt;
  return entries;
}

bool same_bytes(const fs::path& a, const fs::path& b) {
  std::ifstream left(a, std::ios::binary);
  std::ifstream right(b, std::ios::binary);
  std::vector<char> left_buffer(64 * 1024);
  std::vector<char> right_buffer(left_buffer.size());
  while (left && right) {
    left.read(left_buffer.data(), static_cast<std::streamsize>(left_buffer.size()));
    right.read(right_buffer.data(), static_cast<std::streamsize>(right_buffer.size()));
    if (left.gcount() != right.gcount() ||
        !std::equal(left_buffer.begin(), left_buffer.begin() + left.gcount(), right_buffer.begin())) {
      return false;
    }
  }
  return left.eof() && right.eof();
}

// Whether two release directories hold the same regular files and
// directories, with the same permissions and bytes.
bool same_release(const fs::path& a, const fs::path& b) {
  auto left = list_tree(a);
  auto right = list_tree(b);
  if (!left || !right || *left != *right) return false;
  for (const auto& [name, entry] : *left) {
    if (entry.type == fs::file_type::directory) continue;
    if (entry.type != fs::file_type::regular || !same_bytes(a / name, b / name)) return false;
  }
  return true;
}

// Moves the staged release to versions/<version>, or beside another build of
// that version; keeps one with the very same files instead. Answers the name.
errors::Result<std::string> place_release(const Installation& installation, int versions_dir,
                                          const fs::path& staging, const std::string& version) {
  for (int build = 1; build <= kMaxBuildsOfAVersion; ++build) {
    std::string name = build == 1 ? version : fmt::format("{}~{}", version, build);
    const fs::path target = installation.version_dir(name);
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      if (::fsync(versions_dir) != 0) return install_failed("cannot write the new release to disk", last_error());
      return name;
    }
    if (errno != EEXIST) return install_failed("cannot move the release into place", last_error());
    if (same_release(target, staging)) {
      std::error_code ignored;
      fs::remove_all(staging, ignored);
      return name;
    }
  }
  return install_failed(fmt::format("there are {} builds of version {} already", kMaxBuildsOfAVersion, version));
}

// The release directory that `current` names, or none.
std::optional<std::string> current_release_dir(const Installation& installation) {
  std::error_code error;
  auto target = fs::read_symlink(installation.current_link(), error);
  if (error) return std::nullopt;
  return target.filename().string();
}

void remove_old_releases(const Installation& installation, const std::set<std::string>& keep) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(installation.versions_dir(), error)) {
    std::string name = entry.path().filename().string();
    if (keep.contains(name)) continue;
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
  file_io::UniqueFd root_dir = open_directory(root);
  file_io::UniqueFd versions_dir = open_directory(installation.versions_dir());
  if (!root_dir || !versions_dir) return install_failed("cannot open the install directory", last_error());

  // 1. Unpack and check, on disk.
  const fs::path staging = installation.versions_dir() / kStagingDir;
  fs::remove_all(staging, error);
  if (!error) fs::create_directory(staging, error);
  if (!error) fs::permissions(staging, fs::perms(0755), error);
  if (error) return install_failed("cannot create the staging directory", error);
  auto release = [&]() -> errors::Result<Release> {
    file_io::UniqueFd staging_dir = open_directory(staging);
    if (!staging_dir) return install_failed("cannot open the staging directory", last_error());
    if (auto unpacked = unpack_release(package_fd, staging_dir.get(), options.limits); !unpacked) {
      return install_failed(unpacked.error().message);
    }
    return read_release(staging, options);
  }();
  if (!release) {
    fs::remove_all(staging, error);
    return release;
  }

  // 2. Into place, never over a release that is there.
  auto directory = place_release(installation, versions_dir.get(), staging, release->version);
  if (!directory) {
    fs::remove_all(staging, error);
    return std::unexpected(directory.error());
  }
  release->directory = *directory;
  auto previous = current_release_dir(installation);
  if (options.before_swap) options.before_swap();

  // 3. The swap: a new link renamed over the old one, in one step.
  const fs::path new_link = root / kNewLink;
  fs::remove(new_link, error);
  error.clear();
  fs::create_directory_symlink(fs::path("versions") / release->directory, new_link, error);
  if (!error) fs::rename(new_link, installation.current_link(), error);
  if (error) {
    std::error_code cleanup;  // the first error is the one that says what went wrong
    fs::remove(new_link, cleanup);
    return install_failed("cannot switch to the new release", error);
  }
  if (::fsync(root_dir.get()) != 0) {
    return install_failed("cannot write the switch to the new release to disk", last_error());
  }

  // 4. Tidy up after a change of release: the new one, the one before it and
  // every one a program runs from stay.
  if (previous != release->directory) {
    std::set<std::string> keep = releases_in_use(installation);
    keep.insert(release->directory);
    if (previous) keep.insert(*previous);
    remove_old_releases(installation, keep);
  }
  return release;
}

}  // namespace updater
