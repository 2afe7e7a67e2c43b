/*
 * Both entry points of local polishing answer every call with the same error, reading neither the
 * state nor the text, so callers receive no polished result.
 */
#include "engine/polish_local.h"

// Placeholder until the local pipeline is built.
namespace polish {

errors::Result<void> load_polish_model_inner(PolishState&) {
  return errors::fail("Polish model not downloaded");
}

errors::Result<std::string> polish_text_local(PolishState&, std::string_view,
                                              const std::optional<std::string>&,
                                              std::string_view) {
  return errors::fail("Polish model not downloaded");
}

}  // namespace polish
