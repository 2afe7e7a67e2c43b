// The XDG autostart entry: a desktop file in ~/.config/autostart.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "core/file_io.h"
#include "core/paths.h"
#include "platform/autostart.h"

namespace autostart {
namespace {

// One argument of an Exec line, quoted: inside the quotes a double quote,
// backquote, dollar sign and backslash take a backslash; a percent sign is
// doubled (it starts a field code).
std::string quoted_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += '"';
  return quoted;
}

// A desktop-file value: backslashes and line breaks escaped.
std::string value(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      case '\t': escaped += "\\t"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string desktop_file(const LaunchEntry& entry) {
  std::string exec = quoted_argument(entry.executable.string());
  for (const auto& argument : entry.arguments) {
    exec += ' ';
    exec += quoted_argument(argument);
  }
  return fmt::format(
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName={}\nExec={}\nTerminal=false\n"
      "StartupNotify=false\n",
      value(entry.name), value(exec));
}

errors::AppError failure(std::string_view what, const std::filesystem::path& file,
                         std::error_code error) {
  return errors::AppError(
      fmt::format("Failed to {} {}: {}", what, file.string(), errors::from_os(error).message));
}

}  // namespace

LaunchAtLogin::LaunchAtLogin(std::filesystem::path file, LaunchEntry entry)
    : file_(std::move(file)), entry_(std::move(entry)) {}

errors::Result<bool> LaunchAtLogin::is_enabled() const {
  auto content = file_io::read_file(file_);
  if (!content) {
    if (content.error() == std::errc::no_such_file_or_directory) return false;
    return errors::fail(failure("read", file_, content.error()));
  }
  // Desktops switch an entry off without removing it.
  std::istringstream lines(*content);
  for (std::string line; std::getline(lines, line);) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

errors::Result<void> LaunchAtLogin::enable() const {
  std::error_code error;
  std::filesystem::create_directories(file_.parent_path(), error);
  if (error) return errors::fail(failure("create", file_.parent_path(), error));
  // Written beside and renamed into place, so a session never reads half of it.
  if (auto written = file_io::write_file(file_, desktop_file(entry_), file_io::IfExists::replace, 0644)) {
    return errors::fail(failure("write", file_, written));
  }
  return {};
}

errors::Result<void> LaunchAtLogin::disable() const {
  std::error_code error;
  std::filesystem::remove(file_, error);
  if (error) return errors::fail(failure("remove", file_, error));
  return {};
}

std::optional<std::filesystem::path> entry_file(std::string_view application_id) {
  std::filesystem::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
    config = xdg;
  } else if (auto home = paths::home_dir()) {
    config = *home / ".config";
  } else {
    return std::nullopt;
  }
  return config / "autostart" / (std::string(application_id) + ".desktop");
}

std::optional<std::filesystem::path> current_executable() {
  std::error_code error;
  auto file = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return file;
}

}  // namespace autostart
