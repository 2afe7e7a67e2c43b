// Whole-file reads and writes for test fixtures; both throw on failure.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace test_support {

std::string read_file(const std::filesystem::path& file);
// Creates or replaces the file (not its directory).
void write_file(const std::filesystem::path& file, std::string_view content);
// The names in a directory, sorted; empty when the directory does not exist.
std::vector<std::string> list_dir(const std::filesystem::path& dir);

}  // namespace test_support
