#include "app_config/glob.h"

namespace app_config {

// Greedy matching that backtracks only to the last "*": linear in practice,
// never exponential, whatever the pattern.
bool Glob::matches(std::string_view text) const {
  std::string_view pattern = pattern_;
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace app_config
