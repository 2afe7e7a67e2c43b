#include "updater/linux/installer.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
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
#include "core/unicode_text.h"
#include "updater/linux/install_files.h"
#include "updater/linux/running_releases.h"
#include "updater/manifest.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kReleaseFile = "release.json";
constexpr uintmax_t kMaxReleaseFileBytes = 64 * 1024;
// Beside the releases and the link, only while an install runs (or after one
// was interrupted); the next install removes them. Each install unpacks into
// a staging directory of its own, ".staging-XXXXXX" (older installers used
// ".staging" itself).
constexpr std::string_view kStagingPrefix = ".staging";
constexpr char kNewLink[] = ".current-new";
constexpr mode_t kReleaseDirMode = 0755;
constexpr char kLockFile[] = ".install-lock";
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

// Removes a name under versions/, saying in the log when it cannot. Whatever
// put it there may have named it anything: it is shown as an excerpt.
void remove_from_versions(int versions_dir, const std::string& name, std::string_view what) {
  if (auto error = remove_tree_at(versions_dir, name)) {
    logging::line(fmt::format("[updater] could not remove {} {}: {}", what, unicode::excerpt(name),
                              errors::from_os(error).message));
  }
}

// What interrupted installs left: they never stand in this one's way, so a
// leftover that cannot go is only logged.
void remove_leftover_staging(const Installation& installation, int versions_dir) {
  std::error_code error;
  std::vector<std::string> leftovers;
  for (const auto& entry : fs::directory_iterator(installation.versions_dir(), error)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(kStagingPrefix)) leftovers.push_back(std::move(name));
  }
  for (const auto& name : leftovers) remove_from_versions(versions_dir, name, "the leftover");
}

// A new, empty staging directory of this install's own, versions/.staging-XXXXXX
// with mode 0755, open as `staging_dir`. Answers its name.
errors::Result<std::string> make_staging(const Installation& installation, int versions_dir,
                                         file_io::UniqueFd& staging_dir) {
  std::string path = (installation.versions_dir() / fmt::format("{}-XXXXXX", kStagingPrefix)).string();
  if (!::mkdtemp(path.data())) return install_failed("cannot create the staging directory", last_error());
  std::string name = fs::path(path).filename().string();
  staging_dir = file_io::UniqueFd(::openat(versions_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!staging_dir || ::fchmod(staging_dir.get(), kReleaseDirMode) != 0) {
    auto error = last_error();
    staging_dir = file_io::UniqueFd();
    remove_from_versions(versions_dir, name, "the staging directory");
    return install_failed("cannot create the staging directory", error);
  }
  return name;
}

// Held for the whole install; the lock goes with the process, however it ends.
errors::Result<file_io::UniqueFd> lock_installation(const fs::path& root, int root_dir) {
  auto open_lock = [&] {
    return file_io::UniqueFd(::openat(root_dir, kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  };
  file_io::UniqueFd lock = open_lock();
  if (!lock && (errno == EISDIR || errno == ELOOP)) {
    // A directory or a link at the lock's name is no lock that an install holds.
    if (auto error = remove_tree_at(root_dir, kLockFile)) {
      return install_failed(fmt::format("cannot remove {}, which is no lock", (root / kLockFile).string()), error);
    }
    lock = open_lock();
  }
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
    return install_failed(fmt::format("the package is for {}, not {}", unicode::excerpt(release.platform), kPlatform));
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

// Where place_release put the release: its name under versions/, and whether
// this install made that directory (or kept one with the same files).
struct Placed {
  std::string directory;
  bool made = false;
};

// Moves the staged release to versions/<version>, or beside another build of
// that version; keeps one with the very same files instead.
errors::Result<Placed> place_release(const Installation& installation, int versions_dir,
                                     const std::string& staging, const std::string& version) {
  const fs::path staged = installation.versions_dir() / staging;
  for (int build = 1; build <= kMaxBuildsOfAVersion; ++build) {
    std::string name = build == 1 ? version : fmt::format("{}~{}", version, build);
    if (::renameat2(versions_dir, staging.c_str(), versions_dir, name.c_str(), RENAME_NOREPLACE) == 0) {
      if (::fsync(versions_dir) != 0) {
        auto error = last_error();
        remove_from_versions(versions_dir, name, "the new release");
        return install_failed("cannot write the new release to disk", error);
      }
      return Placed{name, true};
    }
    if (errno != EEXIST) return install_failed("cannot move the release into place", last_error());
    if (same_release(installation.version_dir(name), staged)) {
      remove_from_versions(versions_dir, staging, "the staging directory");
      return Placed{name, false};
    }
  }
  return install_failed(fmt::format("there are {} builds of version {} already", kMaxBuildsOfAVersion, version));
}

// The version a directory name under versions/ gives a release: "1.0.22",
// "1.0.22~2" beside another build; none for any other name.
std::optional<app_config::SemanticVersion> release_version_of(std::string_view directory) {
  size_t tilde = directory.find('~');
  if (tilde != std::string_view::npos) {
    std::string_view build = directory.substr(tilde + 1);
    if (build.empty() || !std::ranges::all_of(build, [](unsigned char c) { return std::isdigit(c); })) {
      return std::nullopt;
    }
  }
  auto version = app_config::parse_semver(directory.substr(0, tilde));
  if (!version) return std::nullopt;
  return *version;
}

// The name of the directory under versions/ that is this very directory
// (the same file on the same disk), or none.
std::optional<std::string> entry_of_versions(const Installation& installation, const struct stat& directory) {
  file_io::UniqueFd versions = open_directory(installation.versions_dir());
  if (!versions) return std::nullopt;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(installation.versions_dir(), error)) {
    std::string name = entry.path().filename().string();
    struct stat info {};
    if (::fstatat(versions.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode) &&
        info.st_dev == directory.st_dev && info.st_ino == directory.st_ino) {
      return name;
    }
  }
  return std::nullopt;
}

void remove_old_releases(const Installation& installation, int versions_dir, const std::set<std::string>& keep) {
  std::error_code error;
  std::vector<std::string> old;
  for (const auto& entry : fs::directory_iterator(installation.versions_dir(), error)) {
    std::string name = entry.path().filename().string();
    if (!keep.contains(name)) old.push_back(std::move(name));
  }
  for (const auto& name : old) remove_from_versions(versions_dir, name, "the old release");
}

}  // namespace

errors::Result<Release> install_package(const Installation& installation, int package_fd,
                                        const InstallOptions& options) {
  const fs::path root = installation.root();
  std::error_code error;
  fs::create_directories(installation.versions_dir(), error);
  if (error) return install_failed("cannot create the install directory", error);
  file_io::UniqueFd root_dir = open_directory(root);
  if (!root_dir) return install_failed("cannot open the install directory", last_error());
  auto lock = lock_installation(root, root_dir.get());
  if (!lock) return std::unexpected(lock.error());
  file_io::UniqueFd versions_dir = open_directory(installation.versions_dir());
  if (!versions_dir) return install_failed("cannot open the install directory", last_error());
  remove_leftover_staging(installation, versions_dir.get());

  // 1. Unpack and check, on disk.
  file_io::UniqueFd staging_dir;
  auto staging = make_staging(installation, versions_dir.get(), staging_dir);
  if (!staging) return std::unexpected(staging.error());
  auto release = [&]() -> errors::Result<Release> {
    if (auto unpacked = unpack_release(package_fd, staging_dir.get(), installation.versions_dir(), options.limits);
        !unpacked) {
      return install_failed(unpacked.error().message);
    }
    auto read = read_release(installation.versions_dir() / *staging, options);
    if (!read || options.allow_older) return read;
    // 2. Never back to an older version than the one that starts now, nor
    // over a `current` that leads to no release.
    auto installed = installed_version(installation);
    if (!installed) return install_failed(installed.error().message);
    auto offered = app_config::parse_semver(read->version);
    if (*installed && offered && app_config::compare_versions(*offered, (*installed)->version) < 0) {
      return install_failed(
          fmt::format("the installed version {} is newer than {}", (*installed)->text, read->version));
    }
    return read;
  }();
  staging_dir = file_io::UniqueFd();
  if (!release) {
    remove_from_versions(versions_dir.get(), *staging, "the staging directory");
    return release;
  }

  // 3. Into place, never over a release that is there.
  auto placed = place_release(installation, versions_dir.get(), *staging, release->version);
  if (!placed) {
    remove_from_versions(versions_dir.get(), *staging, "the staging directory");
    return std::unexpected(placed.error());
  }
  release->directory = placed->directory;
  auto previous = installed_version(installation);
  if (options.before_swap) options.before_swap();

  // 4. The swap: a new link renamed over the old one, in one step. Whatever
  // an interrupted install left at the new link's name goes first; when the
  // swap fails, so does the release this install made.
  auto swap_failed = [&](std::string_view step, std::error_code swap_error) {
    remove_tree_at(root_dir.get(), kNewLink);
    if (placed->made) remove_from_versions(versions_dir.get(), release->directory, "the new release");
    return install_failed(step, swap_error);
  };
  if (auto leftover = remove_tree_at(root_dir.get(), kNewLink)) {
    return swap_failed(fmt::format("cannot remove the leftover {}", (root / kNewLink).string()), leftover);
  }
  const std::string link_target = (fs::path("versions") / release->directory).string();
  if (::symlinkat(link_target.c_str(), root_dir.get(), kNewLink) != 0 ||
      ::renameat(root_dir.get(), kNewLink, root_dir.get(), "current") != 0) {
    return swap_failed("cannot switch to the new release", last_error());
  }
  if (!previous) {
    logging::line(fmt::format("[updater] {}; this install put versions/{} in its place and removed no release",
                              previous.error().message, release->directory));
  }
  // From here on the new release is the one that starts: nothing goes back.
  if (options.sync_swap(root_dir.get()) != 0) {
    release->unconfirmed = fmt::format(
        "Tarnwick {} is installed and starts from now on, but the disk did not confirm the switch to it: {}",
        release->version, errors::from_errno(errno).message);
    return release;
  }

  // 5. Tidy up after a change of release: the new one, the one `current` led
  // to before and every one a program runs from stay.
  if (previous && (!*previous || (*previous)->directory != release->directory)) {
    std::set<std::string> keep = releases_in_use(installation);
    keep.insert(release->directory);
    if (*previous) keep.insert((*previous)->directory);
    remove_old_releases(installation, versions_dir.get(), keep);
  }
  return release;
}

errors::Result<std::optional<InstalledVersion>> installed_version(const Installation& installation) {
  const fs::path link = installation.current_link();
  // Said in the log too (no update is offered): the folders are the user's
  // choice, and are shown as excerpts like the link's target.
  const std::string link_shown = unicode::excerpt(link.string());
  struct stat info {};
  if (::lstat(link.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return errors::fail(fmt::format("cannot read {}: {}", link_shown, errors::from_errno(errno).message));
  }
  const std::string versions = unicode::excerpt(installation.versions_dir().string());
  if (!S_ISLNK(info.st_mode)) {
    return errors::fail(fmt::format("{} is no link to a release in {}", link_shown, versions));
  }
  std::error_code error;
  const std::string target = fs::read_symlink(link, error).string();
  // Where the system's own walk through the link ends: whatever form it is
  // written in, the directory the launcher's program lies in.
  struct stat reached {};
  std::optional<std::string> directory;
  if (!error && ::stat(link.c_str(), &reached) == 0 && S_ISDIR(reached.st_mode)) {
    directory = entry_of_versions(installation, reached);
  }
  auto version = directory ? release_version_of(*directory) : std::nullopt;
  if (!version) {
    return errors::fail(fmt::format("{} leads to \"{}\", which is no release in {}", link_shown,
                                    unicode::excerpt(target), versions));
  }
  return InstalledVersion{directory->substr(0, directory->find('~')), std::move(*version), *directory};
}

}  // namespace updater
