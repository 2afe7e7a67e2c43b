/*
 * Builds the text of the application menu entry and puts it on disk along with the launcher link.
 * Both paths come from the Installation and lead through its `current` link. Control characters
 * are refused first, then each path is escaped for the key it stands under, and only a complete
 * text lets any writing begin.
 */
#include "updater/linux/desktop_entry.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/file_io.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

// The bytes are taken as unsigned, so those of UTF-8 text (0x80 and up) don't count as below 0x20.
bool has_control_characters(std::string_view text) {
  return std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

// A string value: backslashes doubled, a leading blank kept as "\s".
std::string string_value(std::string_view text) {
  std::string value;
  for (char c : text) {
    if (c == '\\') value += "\\\\";
    else value += c;
  }
  // Done after the loop, which would otherwise double the backslash of "\s".
  if (value.starts_with(' ')) value.replace(0, 1, "\\s");
  return value;
}

// The program of an Exec line: quoted when it holds a reserved character,
// with '"', '`', '$' and '\' escaped inside the quotes, and '%' doubled
// (field codes). The line is then a string value like any other.
std::string exec_value(std::string_view program) {
  constexpr std::string_view kReserved = " \t\"'\\><~|&;$*?#()`";
  std::string argument;
  for (char c : program) {
    if (c == '%') argument += "%%";
    else if (c == '"' || c == '`' || c == '$' || c == '\\') argument += std::string("\\") + c;
    else argument += c;
  }
  // Two layers of escaping: /opt/a b/$x becomes "/opt/a b/\$x" here, and string_value then makes
  // it "/opt/a b/\\$x".
  if (program.find_first_of(kReserved) != std::string_view::npos) argument = '"' + argument + '"';
  return string_value(argument);
}

// Replaced whole (written beside it and renamed over it).
errors::Result<void> replace_file(const fs::path& target, std::string_view contents) {
  if (auto error = file_io::write_file(target, contents, file_io::IfExists::replace, 0644)) {
    return errors::fail(errors::from_os(error));
  }
  return {};
}

errors::Result<void> replace_link(const fs::path& link, const fs::path& target) {
  fs::path temp = link;
  temp += ".new";
  std::error_code error;
  fs::remove(temp, error);
  fs::create_symlink(target, temp, error);
  // The rename swaps the link in one step, so the launcher's name is never missing in between.
  if (!error) fs::rename(temp, link, error);
  if (error) return errors::fail(errors::from_os(error));
  return {};
}

}  // namespace

errors::Result<std::string> desktop_entry_text(const Installation& installation) {
  std::string launcher = installation.launcher().string();
  std::string icon = Installation::icon_in(installation.current_link()).string();
  // A newline in a path would end its line and let the rest pass for another key.
  if (has_control_characters(launcher) || has_control_characters(icon)) {
    return errors::fail("the install path cannot be named in a menu entry");
  }
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Tarnwick\n"
      "Comment=Voice input for any app\n"
      "Exec={}\n"
      "Icon={}\n"
      "Terminal=false\n"
      "Categories=Utility;\n",
      exec_value(launcher), string_value(icon));
}

errors::Result<void> write_launcher_and_menu_entry(const Installation& installation) {
  // Built before the disk is touched: a refused path leaves no directory or link behind.
  auto entry = desktop_entry_text(installation);
  if (!entry) return std::unexpected(entry.error());
  std::error_code error;
  for (const auto& dir : {installation.launcher().parent_path(), installation.desktop_entry().parent_path()}) {
    fs::create_directories(dir, error);
    if (error) return errors::fail(errors::from_os(error));
  }
  // bin/tarnwick -> ../lib/tarnwick/current/bin/tarnwick
  fs::path target = fs::path("..") / Installation::program_in(
                                         installation.current_link().lexically_relative(installation.prefix()));
  // The target is relative to bin/, so the link holds no absolute prefix. When it fails, the menu
  // entry stays as it was.
  if (auto linked = replace_link(installation.launcher(), target); !linked) return linked;
  return replace_file(installation.desktop_entry(), *entry);
}

}  // namespace updater
