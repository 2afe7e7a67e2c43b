// "plugin:autostart|…": launch at login, as the desktop session's entry that
// starts the program with "--autostart".
//   is_enabled  → bool
//   enable      → null (writes the entry)
//   disable     → null (removes it)
// Failures reject with their text.
#pragma once

#include <optional>

#include "platform/autostart.h"
#include "shell/plugin.h"

namespace app {

class AutostartPlugin : public shell::Plugin {
 public:
  // Without an entry (no home directory) every call is refused.
  explicit AutostartPlugin(std::optional<autostart::LaunchAtLogin> entry) : entry_(std::move(entry)) {}
  std::string_view name() const override { return "autostart"; }
  bool invoke(std::string_view command, shell::Invocation& invocation) override;

 private:
  std::optional<autostart::LaunchAtLogin> entry_;
};

}  // namespace app
