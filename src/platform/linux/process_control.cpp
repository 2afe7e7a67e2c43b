/*
 * Ends the process, or replaces it with a fresh run of the same executable. Both paths flush the
 * C++ and C streams first, because neither _Exit nor execv writes out buffered output.
 */
#include "platform/process_control.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace process_control {

void exit_now(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

errors::AppError restart(std::span<const std::string> arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  // The program file of this process even if its path has changed since.
  execv("/proc/self/exe", argv.data());
  // Reached only when execv failed: a successful one never returns.
  return errors::AppError(fmt::format("Failed to restart: {}", errors::from_errno(errno).message));
}

}  // namespace process_control
