#include "updater/linux/desktop_entry.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/file_io.h"
#include "updater/linux/install_files.h"

namespace updater {
namespace {

namespace fs = std::filesystem;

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
  if (program.find_first_of(kReserved) != std::string_view::npos) argument = '"' + argument + '"';
  return string_value(argument);
}

// The name's own folder, created where missing, open for the name's writes.
errors::Result<file_io::UniqueFd> folder_of(const fs::path& file) {
  file_io::UniqueFd folder;
  if (auto error = open_folder(file.parent_path(), folder)) return errors::fail(errors::from_os(error));
  return folder;
}

std::string temp_name_of(const fs::path& file) { return file.filename().string() + ".new"; }

}  // namespace

errors::Result<std::string> desktop_entry_text(const Installation& installation) {
  std::string launcher = installation.launcher().string();
  std::string icon = Installation::icon_in(installation.current_link()).string();
  if (has_control_characters(launcher) || has_control_characters(icon)) {
    return errors::fail("the install path cannot be named in a menu entry");
  }
  // A menu entry's Exec names its program by an absolute path.
  if (!installation.prefix().is_absolute()) return errors::fail("the install path is not absolute");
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
  auto entry = desktop_entry_text(installation);
  if (!entry) return std::unexpected(entry.error());
  auto launcher_folder = folder_of(installation.launcher());
  if (!launcher_folder) return std::unexpected(launcher_folder.error());
  auto entry_folder = folder_of(installation.desktop_entry());
  if (!entry_folder) return std::unexpected(entry_folder.error());
  // bin/tarnwick -> ../lib/tarnwick/current/bin/tarnwick
  fs::path target = fs::path("..") / Installation::program_in(
                                         installation.current_link().lexically_relative(installation.prefix()));
  const fs::path launcher = installation.launcher();
  if (auto error = replace_link_at(launcher_folder->get(), launcher.filename().string(), temp_name_of(launcher),
                                   target)) {
    return errors::fail(errors::from_os(error));
  }
  const fs::path menu_entry = installation.desktop_entry();
  if (auto error = replace_file_at(entry_folder->get(), menu_entry.filename().string(), temp_name_of(menu_entry),
                                   *entry, 0644)) {
    return errors::fail(errors::from_os(error));
  }
  return {};
}

}  // namespace updater
