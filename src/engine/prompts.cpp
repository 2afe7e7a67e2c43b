#include "engine/prompts.h"

// Placeholder until the prompt files are built.
namespace polish {

std::string load_prompt(std::string_view) { return {}; }

}  // namespace polish
