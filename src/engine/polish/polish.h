// The polish command's road: through the cloud service when the setting
// polish_source is "cloud", on the machine otherwise, and on the machine
// again when the cloud's first request fails.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "engine/polish/polish_state.h"

namespace polish {

// The local pipeline's signature (polish_text_local); tests put a fake in its place.
using LocalPolisher = std::function<errors::Result<std::string>(
    PolishState&, std::string_view, const std::optional<std::string>&, std::string_view)>;

// The text to paste for a dictated text, with an optional translation target
// and polish preset ("general" when none). Fails only when the local
// pipeline runs and fails.
errors::Result<std::string> polish_text(PolishState& state, std::string_view text,
                                        const std::optional<std::string>& target,
                                        const std::optional<std::string>& preset);

errors::Result<std::string> polish_text(PolishState& state, std::string_view text,
                                        const std::optional<std::string>& target,
                                        const std::optional<std::string>& preset,
                                        const LocalPolisher& polish_local);

}  // namespace polish
