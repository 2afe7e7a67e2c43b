// Transcripts that speech models commonly make up from silence or noise.
#pragma once

#include <string>
#include <string_view>

namespace asr {

// The transcript trimmed of white space, or "" when it is one of the
// well-known made-up phrases (in any letter case, matched whole) or nothing
// but white space and ASCII punctuation.
std::string filter_hallucinations(std::string_view text);

}  // namespace asr
