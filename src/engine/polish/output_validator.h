// The rule-based check of what the local language model produced.
#pragma once

#include <optional>
#include <string_view>

namespace polish {

// Nothing when `output` passes as a cleaned version of `input`, else the
// reason of the first rule that failed.
std::optional<std::string_view> validate_output(std::string_view input, std::string_view output,
                                                std::string_view preset, bool translating);

}  // namespace polish
