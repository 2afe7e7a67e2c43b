// Semantic versions (semver.org 2.0.0): the program's own version is one, and
// start-up refuses a configuration whose version text is not.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace app_config {

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre_release;     // the dot-separated identifiers after "-"
  std::vector<std::string> build_metadata;  // the dot-separated identifiers after "+"

  bool operator==(const SemanticVersion&) const = default;
};

// The whole text must be a version: no "v" prefix, no blanks, no leading
// zeros in numbers, exactly three numbers. The error says what is wrong.
std::expected<SemanticVersion, std::string> parse_semver(std::string_view text);

}  // namespace app_config
