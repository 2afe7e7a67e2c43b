// Polishing on the machine with a GGUF language model run by llama.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "engine/polish_state.h"

namespace polish {

// Loads the catalogue's language model into the state (command load_polish_model).
errors::Result<void> load_polish_model_inner(PolishState& state);

// The three-step local pipeline: punctuation, polish or translation, validation.
errors::Result<std::string> polish_text_local(PolishState& state, std::string_view text,
                                              const std::optional<std::string>& target,
                                              std::string_view preset);

}  // namespace polish
