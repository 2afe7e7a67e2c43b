#include "engine/output_validator.h"

// Placeholder until the validator is built: everything passes.
namespace polish {

std::optional<std::string_view> validate_output(std::string_view, std::string_view,
                                                std::string_view, bool) {
  return std::nullopt;
}

}  // namespace polish
