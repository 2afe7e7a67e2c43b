// The user's home directory and the data directory under it.
#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

#include "core/overridable.h"

namespace paths {

// $HOME when set and not empty, else the password database's entry.
std::optional<std::filesystem::path> home_dir();

// `.tarnwick` in the home directory.
std::optional<std::filesystem::path> data_dir();
std::filesystem::path data_dir_in(const std::filesystem::path& home);

// Tests point the program at a home directory of their own (or at none)
// without touching the process environment.
class ScopedHomeOverride : overridable::Scoped<std::optional<std::optional<std::filesystem::path>>> {
 public:
  explicit ScopedHomeOverride(std::optional<std::filesystem::path> home);
};

}  // namespace paths

namespace paths {

// Creates the directory with all missing parents, each new one with mode 0700
// (recordings and transcripts are nobody else's business). An existing
// directory is fine and keeps its mode.
std::error_code create_private_dirs(const std::filesystem::path& dir);

}  // namespace paths
