// The prompt texts built into the program, generated from the files in the
// repository's prompts/ folder.
#pragma once

#include <span>
#include <string_view>

namespace polish {

struct BuiltinPrompt {
  std::string_view file_name;
  std::string_view text;
};

// In the order start-up writes the missing ones.
extern const std::span<const BuiltinPrompt> kBuiltinPrompts;

}  // namespace polish
