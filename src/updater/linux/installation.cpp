/*
 * Finds out from a program file's path whether it belongs to an installation, and from that which
 * program to start. An installed program is started through its launcher, any other by its own
 * path. A restart also checks that the chosen program can be run before it hands back a command.
 */
#include "updater/linux/installation.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>

namespace updater {

std::optional<Installation> installation_of(const std::filesystem::path& program) {
  // <prefix>/lib/tarnwick/versions/<version>/bin/tarnwick
  std::filesystem::path bin = program.parent_path();
  std::filesystem::path versions = bin.parent_path().parent_path();
  std::filesystem::path root = versions.parent_path();
  std::filesystem::path lib = root.parent_path();
  // For /home/u/.local/lib/tarnwick/versions/1.0.22/bin/tarnwick the prefix is /home/u/.local. The
  // version's own name is not checked.
  if (program.filename() != "tarnwick" || bin.filename() != "bin" || versions.filename() != "versions" ||
      root.filename() != "tarnwick" || lib.filename() != "lib") {
    return std::nullopt;
  }
  Installation installation(lib.parent_path());
  std::error_code error;
  if (!std::filesystem::is_symlink(installation.current_link(), error)) return std::nullopt;
  return installation;
}

std::filesystem::path running_program() {
  std::error_code error;
  auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  // The fallback path doesn't have an installation's shape, so such a process counts as not
  // installed.
  return error ? std::filesystem::path("/proc/self/exe") : program;
}

std::optional<Installation> running_installation() { return installation_of(running_program()); }

std::filesystem::path program_to_start(const std::filesystem::path& program) {
  if (auto installation = installation_of(program)) return installation->launcher();
  return program;
}

std::filesystem::path program_to_start() { return program_to_start(running_program()); }

errors::Result<Command> restart_command(const std::filesystem::path& program,
                                        std::span<const std::string> arguments) {
  Command command{program_to_start(program), {}};
  // Through the launcher and `current` to the release's program file.
  std::error_code error;
  auto file = std::filesystem::canonical(command.program, error);
  // The second look at `error` keeps a failure of is_regular_file itself from being overwritten.
  if (!error && !std::filesystem::is_regular_file(file, error) && !error) {
    error = std::make_error_code(std::errc::permission_denied);
  }
  if (!error && ::access(file.c_str(), X_OK) != 0) error = {errno, std::generic_category()};
  if (error) {
    return errors::fail(fmt::format("Cannot restart: {} cannot be started: {}", command.program.string(),
                                    errors::from_os(error).message));
  }
  for (const auto& argument : arguments) {
    if (argument != "--autostart") command.arguments.push_back(argument);
  }
  // The command keeps the launcher's path, not the resolved `file`, so `current` is followed anew
  // when it runs.
  return command;
}

errors::Result<Command> restart_command(std::span<const std::string> arguments) {
  return restart_command(running_program(), arguments);
}

}  // namespace updater
