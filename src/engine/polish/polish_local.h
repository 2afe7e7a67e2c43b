// Polishing on the machine with a GGUF language model run by llama.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/overridable.h"
#include "engine/polish/polish_state.h"
#include "store/config.h"

namespace polish {

// Loads the catalogue's language model into the state (command load_polish_model).
// Only one llama.cpp backend may be alive in the process, so a second load
// while a model is loaded fails and leaves the loaded one in place.
errors::Result<void> load_polish_model_inner(PolishState& state);

// One independent generation with a context of its own: the prompt framed by
// the catalogue's markers, greedy sampling after the temperature, at most
// `budget` tokens, ended by the end-of-sequence token or a stop token.
errors::Result<std::string> run_inference(const LlamaModel& model, const LlamaBackend& backend,
                                          std::string_view system, std::string_view user,
                                          float temperature,
                                          const config::PolishModelConfig& config,
                                          uint32_t budget);

// The three-step local pipeline: punctuation, polish or translation, validation.
// The model is loaded on demand; only a failed load or a poisoned lock fails.
errors::Result<std::string> polish_text_local(PolishState& state, std::string_view text,
                                              const std::optional<std::string>& target,
                                              std::string_view preset);

// llama.cpp decodes with its default number of threads. Tests, which run many
// small generations side by side, pin it instead: with more threads than free
// cores, its spinning workers wait on one another for a scheduler slice.
class ScopedDecodeThreads : overridable::Scoped<int32_t> {
 public:
  explicit ScopedDecodeThreads(int32_t threads);
};

}  // namespace polish
