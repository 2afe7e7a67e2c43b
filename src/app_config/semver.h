// Semantic versions (semver.org 2.0.0): the program's own version is one, and
// start-up refuses a configuration whose version text is not; the updater
// installs only a version newer than it.
#pragma once

#include <compare>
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

// Which of two versions is the newer one (semver.org precedence): numbers
// compare as numbers ("1.0.3" is older than "1.0.21"), a pre-release is older
// than its release, build metadata does not count.
std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace app_config
