// The patterns of the permission set: "*" matches any run of characters ("/"
// included), every other character matches itself, case counts, and the
// pattern must match the whole text.
#pragma once

#include <string>
#include <string_view>

namespace app_config {

class Glob {
 public:
  explicit Glob(std::string pattern) : pattern_(std::move(pattern)) {}

  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

  bool operator==(const Glob&) const = default;

 private:
  std::string pattern_;
};

}  // namespace app_config
