/*
 * Finds the home directory, derives the data directory from it, and creates missing directories. A
 * lookup asks the override slot first, then the system, and caches nothing, so a changed override
 * takes effect at the next call.
 */
#include "core/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace paths {
namespace {

// Set while a test has its own home directory (or none).
overridable::Value<std::optional<std::optional<std::filesystem::path>>> home_override;

std::optional<std::filesystem::path> home_from_system() {
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::filesystem::path(home);
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir) {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> home_dir() {
  // The outer optional says whether an override is set. The inner one may be empty, so an
  // overridden "no home" returns none without asking the system.
  if (auto overridden = home_override.get()) return *overridden;
  return home_from_system();
}

std::filesystem::path data_dir_in(const std::filesystem::path& home) { return home / ".tarnwick"; }

std::optional<std::filesystem::path> data_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return data_dir_in(*home);
}

ScopedHomeOverride::ScopedHomeOverride(std::optional<std::filesystem::path> home)
    : Scoped(home_override, std::make_optional(std::move(home))) {}

}  // namespace paths

namespace paths {

std::error_code create_private_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  // The root is its own parent, so the comparison ends the recursion there.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto parent_error = create_private_dirs(dir.parent_path())) return parent_error;
  }
  // Another process may create the directory after the check above, so EEXIST is no failure yet;
  // the check below rejects a name that is not a directory.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return {errno, std::generic_category()};
  }
  if (!std::filesystem::is_directory(dir, ec)) {
    return std::make_error_code(std::errc::not_a_directory);
  }
  return {};
}

}  // namespace paths
