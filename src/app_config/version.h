// The program's version: CMake's project(VERSION) is its one source. It is
// built into a section of its own in the program file, ".tarnwick_version"
// (kVersionSlotSize bytes, the text padded with NULs), and read from there at
// run time, so that a copy of the program can be given another version
// without building it again: scripts/package --version does that for the
// tests' newer releases.
#pragma once

#include <cstddef>
#include <string>

namespace app_config {

inline constexpr std::size_t kVersionSlotSize = 32;

// The version text this program file carries, e.g. "1.0.21".
std::string program_version();

}  // namespace app_config
