// The prompt files that steer polishing: built-in defaults, written to the
// data directory for the user to edit.
#pragma once

#include <string>
#include <string_view>

namespace polish {

// The prompt text of a bare file name such as "punctuation.txt"; never fails.
std::string load_prompt(std::string_view file_name);

}  // namespace polish
