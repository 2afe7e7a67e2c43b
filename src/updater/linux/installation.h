// The installed form of Tarnwick on Linux: user-local, no root, everything
// under one prefix (~/.local unless scripts/install is told otherwise):
//
//   <prefix>/lib/tarnwick/versions/<version>/     one unpacked release each (bin/tarnwick, share/...)
//   <prefix>/lib/tarnwick/current                 link to versions/<version>: the release that starts
//   <prefix>/bin/tarnwick                         the launcher: a link to ../lib/tarnwick/current/bin/tarnwick
//   <prefix>/share/applications/tarnwick.desktop  the application menu entry; it starts the launcher
//
// An update adds a release directory and swaps `current` (linux/installer.h),
// so the launcher, the menu entry and launch at login, which all name the
// launcher, start the new version from then on.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace updater {

class Installation {
 public:
  explicit Installation(std::filesystem::path prefix) : prefix_(std::move(prefix)) {}

  const std::filesystem::path& prefix() const { return prefix_; }
  std::filesystem::path root() const { return prefix_ / "lib" / "tarnwick"; }
  std::filesystem::path versions_dir() const { return root() / "versions"; }
  std::filesystem::path version_dir(std::string_view version) const { return versions_dir() / version; }
  std::filesystem::path current_link() const { return root() / "current"; }
  std::filesystem::path launcher() const { return prefix_ / "bin" / "tarnwick"; }
  std::filesystem::path desktop_entry() const {
    return prefix_ / "share" / "applications" / "tarnwick.desktop";
  }

  // Inside a release directory: the program, and the icon of the menu entry.
  static std::filesystem::path program_in(const std::filesystem::path& release_dir) {
    return release_dir / "bin" / "tarnwick";
  }
  static std::filesystem::path icon_in(const std::filesystem::path& release_dir) {
    return release_dir / "share" / "icons" / "tarnwick.svg";
  }

  bool operator==(const Installation&) const = default;

 private:
  std::filesystem::path prefix_;
};

// The installation whose release directory holds this program file, or none.
std::optional<Installation> installation_of(const std::filesystem::path& program);

// This process's program file.
std::filesystem::path running_program();

// The installation this process runs from; none for a copy started from its
// source tree (scripts/run, a build directory) or from anywhere else.
std::optional<Installation> running_installation();

// The program that starts Tarnwick: the launcher of the installation this
// process runs from, or, for a copy that is not installed, its own program
// file. Launch at login names it, so it keeps working across updates.
std::filesystem::path program_to_start();
// The same for a given program file.
std::filesystem::path program_to_start(const std::filesystem::path& program);

struct Command {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // without the program name
};

// What a restart runs: program_to_start() (after an update the launcher
// starts the new version) with this process's arguments, less "--autostart":
// a restart is not a start at login. An error, with its reason, when that
// program is missing or not an executable file: the running program then
// carries on.
errors::Result<Command> restart_command(std::span<const std::string> arguments);
// The same for a given program file.
errors::Result<Command> restart_command(const std::filesystem::path& program,
                                        std::span<const std::string> arguments);

}  // namespace updater
