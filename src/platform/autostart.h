// Launch at login: an entry of the user's session that starts the program
// with its launch arguments when the user logs in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"

namespace autostart {

struct LaunchEntry {
  std::string name;                    // shown by the desktop's list of start-up programs
  std::filesystem::path executable;    // absolute
  std::vector<std::string> arguments;  // {"--autostart"}
};

class LaunchAtLogin {
 public:
  // The entry lives in `file`, this platform's place for it.
  LaunchAtLogin(std::filesystem::path file, LaunchEntry entry);

  // Whether the session starts the program at login; a missing entry is off.
  errors::Result<bool> is_enabled() const;
  // Writes the entry (replacing one that is there).
  errors::Result<void> enable() const;
  // Removes the entry; removing a missing one succeeds.
  errors::Result<void> disable() const;

 private:
  std::filesystem::path file_;
  LaunchEntry entry_;
};

// Where this platform keeps the entry of an application: the user's XDG
// autostart folder ($XDG_CONFIG_HOME, else ~/.config) on Linux. None without
// a home directory.
std::optional<std::filesystem::path> entry_file(std::string_view application_id);

// The running program's own file.
std::optional<std::filesystem::path> current_executable();

}  // namespace autostart
